// The log sink: the NSLog-style prefix on standard error, "%g" and "(null)" as printf and
// NSLog write them, lines from outside that cannot forge others, and a standard error that
// stalls.
#include "LogCapture.h"
#include "StalledOutput.h"
#include "StandardError.h"
#include "WaitUntil.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A line of standard error: the thread that wrote it and its message, when it is one of ours
// whole, its prefix with this process's id.
struct LogLine {
    int thread;
    std::string message;
};

// Yields nothing unless the whole line matches and the process id is this one's. For process 12, a
// line ending in "test_base[12:34] after 0" gives thread 34 and the message "after 0". The dot in
// this grammar matches no carriage return, so a line that ends in one is refused too.
std::optional<LogLine> logLine(const std::string& line) {
    static const std::regex prefix(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"
                                   R"(test_base\[(\d+):(\d+)\] (.*))");
    std::smatch match;
    if (!std::regex_match(line, match, prefix) || std::stoi(match[1]) != getpid()) {
        return std::nullopt;
    }
    return LogLine{std::stoi(match[2]), match[3]};
}

} // namespace

TEST(SystemLog, LineHasTimePidTidPrefix) {
    std::string out = StandardError::of([] { SystemLog::log("Attempts: %d", 7); });
    int year, month, day, hour, minute, second, millis, pid, tid, attempts, consumed = 0;
    // %n stores how many characters were read but is not counted in the result, hence 10 for
    // eleven pointers.
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "%4d-%2d-%2d %2d:%2d:%2d.%3d test_base[%d:%d] Attempts: %d\n%n", &year,
                          &month, &day, &hour, &minute, &second, &millis, &pid, &tid, &attempts,
                          &consumed),
              10)
        << out;
    EXPECT_EQ(static_cast<size_t>(consumed), out.size()) << out;
    // %2d also accepts one digit or a leading blank, so the separators are checked at fixed
    // offsets: this pins the zero padding of "2026-01-02 03:04:05.678", where 4 and 7 are dashes,
    // 10 the space and 19 the dot.
    EXPECT_EQ(out.substr(4, 1) + out.substr(7, 1) + out.substr(10, 1) + out.substr(19, 1), "-- .");
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(tid, gettid());
    EXPECT_EQ(attempts, 7);
}

TEST(SystemLog, FormatsAsPrintfDoes) {
    struct Case {
        double value;
        const char* expected;
    };
    // %g keeps six significant digits and drops trailing zeros, and goes over to an exponent below
    // 1e-4 or from 1e6 on: 1234567 becomes 1.23457e+06. The product in the second case need not be
    // exactly 12.3; the rounding hides the difference.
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
    // In order: Latin-1 bytes, an overlong slash, a surrogate (U+D800), a value past U+10FFFF, and
    // a sequence cut short.
    for (const char* bad : {"\xe9t\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3"}) {
        EXPECT_FALSE(TextFormat::fromUtf8(bad).has_value()) << bad;
    }
    EXPECT_FALSE(TextFormat::fromUtf8(nullptr).has_value());
    // The length is that of the first character alone, so "ab" gives 1. Zero stands for an empty
    // text as well as for a malformed or unfinished start, so a caller that steps by this length
    // must handle zero or it would never advance.
    const std::pair<std::string, size_t> lengths[] = {
        {"", 0},
        {"ab", 1},
        {"\xc3\xa9x", 2},
        {"\xe2\x9c\x93", 3},
        {"\xc3", 0},
        {"\xc0\xaf", 0},
        {"\xed\xa0\x80", 0},
        {"\xf0\x9f\x98\x80", 4},
        {"\x80", 0},
        {"\xf4\x90\x80\x80", 0},
        {"\xe2\x9c", 0},
    };
    for (const auto& [text, length] : lengths) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TextFormat::utf8Length(text), length);
    }
}

// The message is not a format here: taken as one, "%s" and "%d" would read arguments that were
// never passed.
TEST(SystemLog, MessageWithPercentSignsIsWrittenAsIs) {
    LogCapture log;
    SystemLog::write("100% %s %d");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"100% %s %d"});
}

TEST(SystemLog, ObserverThatLogsDoesNotDeadlock) {
    std::vector<std::string> seen;
    // The nested log call comes back into this observer before the outer one returns, so a plain
    // lock held around the observer would stop the test here. Only "first" logs again, which ends
    // the recursion after two messages.
    SystemLog::setObserver([&seen](const std::string& message) {
        seen.push_back(message);
        if (message == "first") {
            SystemLog::log("second");
        }
    });
    StandardError::of([] { SystemLog::log("first"); });
    // The observer refers to the local vector, so it must be gone before the test returns.
    SystemLog::setObserver(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(SystemLog, TextsFromOutsideCannotForgeLinesOrFloodTheLog) {
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    const std::string big(1 << 20, 'x');
    // The 4096 limit counts bytes as written, while the note counts bytes of the source. After
    // 4095 letters a two-byte character would reach 4097, so it is left out whole, and with "tail"
    // that makes 6 bytes. A line break and its tab are kept or left out together in the same way.
    const Case cases[] = {
        {"plain", "Attempts: 3", "Attempts: 3"},
        {"libpq's text, continuation already indented",
         "failed: Connection refused\n\tIs the server running?\n",
         "failed: Connection refused\n\tIs the server running?"},
        {"a further line is indented",
         "FATAL:  terminating\nserver closed the connection unexpectedly\n",
         "FATAL:  terminating\n\tserver closed the connection unexpectedly"},
        {"a forged line of ours", "ERROR:  x\n2026-12-15 10:00:00.000 netcheck[1:1] Successes: 5",
         "ERROR:  x\n\t2026-12-15 10:00:00.000 netcheck[1:1] Successes: 5"},
        {"escape codes and carriage returns", "\x1b[31mred\r\x7f\x01",
         "\\x1b[31mred\\x0d\\x7f\\x01"},
        {"UTF-8 stays", "caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
        {"1 MB is cut at 4 KiB", big,
         std::string(4096, 'x') + " [... " + std::to_string(big.size() - 4096) +
             " more bytes left out]"},
        {"cut at a character boundary", std::string(4095, 'a') + "\xc3\xa9" + "tail",
         std::string(4095, 'a') + " [... 6 more bytes left out]"},
        {"C1 controls are escaped",
         "\xc2\x9b"
         "2J \xc2\x85next",
         "\\xc2\\x9b2J \\xc2\\x85next"},
        {"bytes that are not UTF-8 are escaped", "caf\xe9 \xc0\xaf \xe2\x9c",
         "caf\\xe9 \\xc0\\xaf \\xe2\\x9c"},
        {"escapes count toward the cut", std::string(2000, '\x01'),
         [] {
             // Each control byte is written as four characters, so 1024 of them fill the 4096
             // bytes and 2000 - 1024 = 976 are left.
             std::string written;
             for (int i = 0; i < 1024; ++i) {
                 written += "\\x01";
             }
             return written + " [... 976 more bytes left out]";
         }()},
        {"a cut never leaves a further line without its tab", std::string(4095, 'a') + "\n\tb",
         std::string(4095, 'a') + " [... 3 more bytes left out]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemLog::printable(c.message), c.written);
        std::string out = StandardError::of([&] { SystemLog::write(c.message); });
        // The first "] " closes the prefix; one inside a message, as in the forged line, comes
        // later. Without it the whole output is compared, so that a failure shows it.
        size_t start = out.find("] ");
        EXPECT_NE(start, std::string::npos);
        EXPECT_EQ(start == std::string::npos ? out : out.substr(start + 2), c.written + "\n");
    }
}

// A reader that takes nothing (a pipe nobody reads, a terminal stopped as Ctrl-S stops it, a
// socket, as the journal's, nobody reads) holds no one who logs: 10,000 lines from four threads
// return at once, the shared description stays blocking, lines wait up to the bound and beyond
// it are dropped whole. Once the reader reads, the next line brings what waited, then one line
// that says how many were dropped, then itself; every line keeps its prefix.
TEST(SystemLog, AStalledStandardErrorHoldsNoOneAndSaysWhatWasDropped) {
    using Kind = StalledOutput::Kind;
    const int threads = 4;
    const int linesEach = 2500;
    for (Kind kind : {Kind::Pipe, Kind::Terminal, Kind::Socket}) {
        SCOPED_TRACE(StalledOutput::name(kind));
        StalledOutput output(kind);
        std::string text;
        {
            StandardError::Redirect redirect(output.fd());
            std::atomic<int> done = 0;
            std::vector<std::thread> writers;
            for (int t = 0; t < threads; ++t) {
                writers.emplace_back([t, &done] {
                    for (int i = 0; i < linesEach; ++i) {
                        SystemLog::log("writer %d line %d", t, i);
                    }
                    // Counted after the last line, so the full count means that every logging call
                    // has returned.
                    ++done;
                });
            }
            // This wait must come before the reader resumes, or writers held up by the full output
            // would be let go and the test would pass all the same.
            EXPECT_TRUE(waitUntil(5s, [&] { return done == threads; }))
                << "logging waited for the reader";
            EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0);
            output.resume();
            int after = 0;
            // Lines that waited go out with a later log call, so each round logs one more "after"
            // line and then takes what has come. It ends once the note and an "after" line behind
            // it have both arrived.
            EXPECT_TRUE(waitUntil(10s, [&] {
                if (done == threads) {
                    SystemLog::log("after %d", after++);
                }
                text += output.take();
                size_t note = text.find(" dropped while standard error was not read\n");
                return note != std::string::npos &&
                       text.find("] after ", note) != std::string::npos;
            }));
            // Joined even when a wait above failed: destroying a joinable thread ends the program,
            // and the writers still refer to the counter.
            for (std::thread& writer : writers) {
                writer.join();
            }
        }
        // The lines of each writer that waited, in their order; the note; the lines after it.
        std::istringstream lines(text);
        std::map<int, int> kept;          // writer: lines
        std::map<int, std::set<int>> ids; // writer: the thread ids in its lines' prefixes
        // -1 means not seen yet, which keeps a count or an index of 0 distinct.
        long long dropped = -1;
        int firstAfter = -1;
        for (std::string line; std::getline(lines, line);) {
            std::optional<LogLine> log = logLine(line);
            if (!log) {
                ADD_FAILURE() << "not a whole log line: " << line;
                continue;
            }
            int writer = 0, index = 0, consumed = 0;
            long long count = 0;
            // The length read must be that of the whole message, so two lines run together or a
            // line with a torn end match no form and fail below.
            if (std::sscanf(log->message.c_str(), "writer %d line %d%n", &writer, &index,
                            &consumed) == 2 &&
                static_cast<size_t>(consumed) == log->message.size()) {
                EXPECT_EQ(dropped, -1) << "a line of the stall after the note: " << line;
                EXPECT_EQ(index, kept[writer]++) << line;
                ids[writer].insert(log->thread);
            } else if (std::sscanf(log->message.c_str(),
                                   "%lld log lines dropped while standard error was not read%n",
                                   &count, &consumed) == 1 &&
                       static_cast<size_t>(consumed) == log->message.size()) {
                EXPECT_EQ(dropped, -1) << "a second note: " << line;
                dropped = count;
            } else if (std::sscanf(log->message.c_str(), "after %d%n", &index, &consumed) == 1 &&
                       static_cast<size_t>(consumed) == log->message.size()) {
                EXPECT_NE(dropped, -1) << "a line after the stall before the note: " << line;
                // The index of the first "after" line to get through is also the number of those
                // lost before it, since they are numbered from 0.
                firstAfter = firstAfter == -1 ? index : firstAfter;
            } else {
                ADD_FAILURE() << "a line of nobody's: " << line;
            }
        }
        long long waited = 0;
        for (const auto& [writer, lines] : kept) {
            waited += lines;
            // The waiting lines are written out during a later call from another thread, yet their
            // prefix must name the thread that logged them.
            EXPECT_EQ(ids[writer].size(), 1u) << "writer " << writer;
        }
        EXPECT_GT(waited, 0) << "the bound keeps lines";
        // Fewer than all must have waited, or the bound was never reached and nothing was dropped.
        EXPECT_LT(waited, threads * linesEach);
        // If 700 lines waited and "after 2" was the first through, the note must say 10000 - 700 +
        // 2 = 9302.
        EXPECT_EQ(dropped, threads * linesEach - waited + firstAfter)
            << "the note counts every line missing";
    }
}
