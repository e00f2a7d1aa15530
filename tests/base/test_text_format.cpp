// The rounding of a number for JSON: whatever the value, never another kind of number.
#include "base/TextFormat.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(TextFormat, RoundingNeverMakesAnotherKindOfNumber) {
    for (double value : {1e300, -1e300, 0.0, -0.0004}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(std::isfinite(TextFormat::rounded(value, 3)));
        EXPECT_NEAR(TextFormat::rounded(value, 3), value, 0.0005);
    }
    EXPECT_TRUE(std::isnan(TextFormat::rounded(std::nan(""), 3)));
}
