// The session layer's debug logger: its lines and its rectangles.
#include "LogCapture.h"
#include "pgsession/TorvoLogger.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

// Checks the exact text and order of the captured lines: an absent message prints as (null), and
// floats print without trailing zeros, so -2.0f gives -2 and 0.1f gives 0.1.
TEST(TorvoLogger, DebugAndRectLines) {
    LogCapture log;
    TorvoLogger::debug("hello");
    TorvoLogger::debug(std::nullopt);
    TorvoLogger::logCGRectWithDescription({1.5f, -2.0f, 320.0f, 0.1f}, "frame");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Debug: hello", "Debug: (null)",
                               "Rect frame has origin x: 1.5 y: -2 and size w: 320 h: 0.1"}));
}
