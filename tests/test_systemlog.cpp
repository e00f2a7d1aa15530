// The log sink: the NSLog-style prefix on standard error, "%g" and "(null)" as printf and
// NSLog write them, and the debug logger's formats.
#include "LogCapture.h"
#include "SystemLog.h"
#include "TextFormat.h"
#include "TorvoLogger.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Everything written to standard error while f runs.
template <typename F> std::string standardErrorOf(F f) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/netcheck-stderr.XXXXXX";
    int file = mkstemp(path);
    int saved = dup(STDERR_FILENO);
    // Sends text buffered earlier to the real standard error, so it does not end up in the
    // captured file.
    std::fflush(stderr);
    dup2(file, STDERR_FILENO);
    f();
    // Pushes out what f left in the buffer while the descriptor still points at the file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    // After dup2 both descriptors share one file offset, which the writes have moved to the end;
    // without the seek, read would return nothing.
    lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(file);
    unlink(path);
    return text;
}

} // namespace

TEST(SystemLog, LineHasTimePidTidPrefix) {
    std::string out = standardErrorOf([] { SystemLog::log("Attempts: %d", 7); });
    int year, month, day, hour, minute, second, millis, pid, tid, attempts, consumed = 0;
    // %n stores the characters consumed but is not counted in the result, hence ten conversions
    // for eleven pointers. The program name is part of the pattern, so the test binary must be
    // called that.
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "%4d-%2d-%2d %2d:%2d:%2d.%3d test_pgsession_unit[%d:%d] Attempts: %d\n%n",
                          &year, &month, &day, &hour, &minute, &second, &millis, &pid, &tid,
                          &attempts, &consumed),
              10)
        << out;
    EXPECT_EQ(static_cast<size_t>(consumed), out.size()) << out;
    // sscanf also accepts fields shorter than their width; fixed separator positions prove the
    // zero padding.
    EXPECT_EQ(out.substr(4, 1) + out.substr(7, 1) + out.substr(10, 1) + out.substr(19, 1), "-- .");
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(tid, gettid());
    EXPECT_EQ(attempts, 7);
}

// %g keeps six significant digits and drops trailing zeros, so 1234567 becomes 1.23457e+06.
TEST(SystemLog, FormatsAsPrintfDoes) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {{12.3, "12.3ms"},
                          {0.0123 * 1000.0, "12.3ms"},
                          {1.0, "1ms"},
                          {1234567.0, "1.23457e+06ms"},
                          {0.000012345, "1.2345e-05ms"}};
    for (const Case& c : cases) {
        EXPECT_EQ(TextFormat::format("%gms", c.value), c.expected);
    }
    EXPECT_STREQ(TextFormat::object(std::nullopt), "(null)");
    EXPECT_STREQ(TextFormat::object(std::string("x")), "x");
}

TEST(SystemLog, Utf8Decoding) {
    EXPECT_EQ(TextFormat::fromUtf8("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(TextFormat::fromUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
    // In turn: a lead byte without its continuation, an overlong form, a surrogate, a value above
    // U+10FFFF and a cut-off sequence.
    for (const char* bad : {"\xe9t\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"}) {
        EXPECT_FALSE(TextFormat::fromUtf8(bad).has_value()) << bad;
    }
    EXPECT_FALSE(TextFormat::fromUtf8(nullptr).has_value());
}

TEST(TorvoLogger, DebugAndRectLines) {
    LogCapture log;
    TorvoLogger::debug("hello");
    TorvoLogger::debug(std::nullopt);
    TorvoLogger::logCGRectWithDescription({1.5f, -2.0f, 320.0f, 0.1f}, "frame");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Debug: hello", "Debug: (null)",
                               "Rect frame has origin x: 1.5 y: -2 and size w: 320 h: 0.1"}));
}

// write takes finished text, so percent signs must not be read as conversions.
TEST(SystemLog, MessageWithPercentSignsIsWrittenAsIs) {
    LogCapture log;
    SystemLog::write("100% %s %d");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"100% %s %d"});
}

TEST(SystemLog, ObserverThatLogsDoesNotDeadlock) {
    std::vector<std::string> seen;
    // Logs from inside the callback, which would hang if a non-recursive lock were held while
    // observers run. Reacting only to "first" ends the recursion.
    SystemLog::setObserver([&seen](const std::string& message) {
        seen.push_back(message);
        if (message == "first") {
            SystemLog::log("second");
        }
    });
    standardErrorOf([] { SystemLog::log("first"); });
    // The observer holds a reference to seen, so it is removed before seen goes out of scope.
    SystemLog::setObserver(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}
