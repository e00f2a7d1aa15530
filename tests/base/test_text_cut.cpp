// The cut of an outside text to a size: at a UTF-8 boundary, with its marker inside the limit.
#include "base/TextCut.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(Text, CutAtACharacterBoundaryWithItsMarkerInsideTheLimit) {
    const std::string euro = "\xe2\x82\xac";
    struct Case {
        const char* name;
        std::string text;
        size_t longest;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short", "abc", 64, "abc"},
        {"exactly the limit", std::string(64, 'a'), 64, std::string(64, 'a')},
        // Room for 35 bytes beside a marker of 29.
        {"one byte over", std::string(65, 'a'), 64,
         std::string(35, 'a') + " [... 30 more bytes left out]"},
        // The cut falls inside the euro sign: the whole sign goes.
        {"inside a character", std::string(34, 'a') + euro + std::string(40, 'b'), 64,
         std::string(34, 'a') + " [... 43 more bytes left out]"},
        {"right after a character", std::string(32, 'a') + euro + std::string(40, 'b'), 64,
         std::string(32, 'a') + euro + " [... 40 more bytes left out]"},
        // Cut again: one marker, counting what both cuts left out of the 24,000 bytes.
        {"a text cut before", TextCut::cut(std::string(24000, 'a'), 4096), 1024,
         std::string(992, 'a') + " [... 23008 more bytes left out]"},
        {"a short text that ends like a cut stays as it is", "abc [... 5 more bytes left out]", 64,
         "abc [... 5 more bytes left out]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = TextCut::cut(c.text, c.longest);
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(out.size(), c.longest);
    }
    EXPECT_EQ(TextCut::boundary("a" + euro, 2), 1u);
    EXPECT_EQ(TextCut::boundary("a" + euro, 4), 4u);
    EXPECT_EQ(TextCut::boundary("a" + euro, 10), 4u);
}
