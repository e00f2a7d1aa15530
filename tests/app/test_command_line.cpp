// The command line: what each set of options starts, and the one line of each usage error.
#include "app/CommandLine.h"
#include "terminal/TerminalView.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

// Runs a table of argument lists through the parser, each behind a program name as main would get
// it. A case that should run is compared by its launch values, and one that should fail by the
// form of its message and its exit status.
TEST(CommandLine, Options) {
    using Format = TerminalView::Format;
    struct Case {
        std::vector<const char*> args;
        CommandLine::Action action;
        // The number the mode's name is turned into: 1 for http, 2 for reachability, 3 for select;
        // nullopt when no --mode is given.
        std::optional<int32_t> mode;
        // This field, like mode, count and format, is not compared for error cases, so their
        // entries there are only fillers.
        bool headless;
        std::optional<int> count;
        Format format;
        std::string error; // a part of the one line, for errors
    };
    const auto run = CommandLine::Action::Run;
    const auto error = CommandLine::Action::Error;
    // Both spellings of a value are covered, "--mode http" and "--mode=http". "-platform
    // offscreen" has to pass without an error, while "--quiet" is refused. "HTTP" fails because
    // case matters, and "1e3" because a count must be a plain number: reading only its leading 1
    // would start a run of one tick.
    const std::vector<Case> cases = {
        {{}, run, std::nullopt, false, std::nullopt, Format::Text, ""},
        {{"--mode", "http"}, run, 1, false, std::nullopt, Format::Text, ""},
        {{"--mode=reachability", "-platform", "offscreen"},
         run,
         2,
         false,
         std::nullopt,
         Format::Text,
         ""},
        {{"--headless", "--mode", "select"}, run, 3, true, std::nullopt, Format::Text, ""},
        {{"--mode", "select", "--headless", "--count", "60", "--format", "json"},
         run,
         3,
         true,
         60,
         Format::Json,
         ""},
        {{"--headless", "--mode=http", "--count=1", "--format=text"},
         run,
         1,
         true,
         1,
         Format::Text,
         ""},
        {{"--mode", "ftp"},
         error,
         {},
         false,
         {},
         Format::Text,
         "--mode takes http, reachability or select, not 'ftp'"},
        {{"--mode", "HTTP"},
         error,
         {},
         false,
         {},
         Format::Text,
         "--mode takes http, reachability or select, not 'HTTP'"},
        {{"--mode"}, error, {}, false, {}, Format::Text, "--mode needs a value"},
        {{"--headless", "--mode", "http", "--count", "0"},
         error,
         {},
         false,
         {},
         Format::Text,
         "not '0'"},
        {{"--headless", "--mode", "http", "--count", "-3"},
         error,
         {},
         false,
         {},
         Format::Text,
         "not '-3'"},
        {{"--headless", "--mode", "http", "--count", "x"},
         error,
         {},
         false,
         {},
         Format::Text,
         "not 'x'"},
        {{"--headless", "--mode", "http", "--count", "1e3"},
         error,
         {},
         false,
         {},
         Format::Text,
         "not '1e3'"},
        {{"--headless"}, error, {}, false, {}, Format::Text, "--headless needs --mode"},
        {{"--headless", "--mode", "http", "--format", "xml"},
         error,
         {},
         false,
         {},
         Format::Text,
         "--format takes text or json, not 'xml'"},
        {{"--mode", "http", "--count", "3"},
         error,
         {},
         false,
         {},
         Format::Text,
         "--count works only with --headless"},
        {{"--format", "json"},
         error,
         {},
         false,
         {},
         Format::Text,
         "--format works only with --headless, --report or --diagnose"},
        {{"--quiet"}, error, {}, false, {}, Format::Text, "unknown argument '--quiet'"},
    };
    for (const Case& c : cases) {
        // Rebuilt for each case, with no null pointer at the end, so the parser has to keep to the
        // count it is given.
        std::vector<const char*> argv = {"netcheck"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char* a : c.args) {
            joined += std::string(a) + " ";
        }
        // Names the failing case by its arguments, since all cases share the same checks; the case
        // without arguments shows as an empty trace.
        SCOPED_TRACE(joined);
        CommandLine::Outcome outcome =
            CommandLine::parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(outcome.action, c.action);
        if (c.action == error) {
            EXPECT_EQ(outcome.exitStatus, 2);
            // The beginning, the middle and the end are checked apart, so a case lists only what
            // is its own: for "--count 0" that is "not '0'", and the rest of the wording may
            // change without touching the table.
            EXPECT_TRUE(outcome.text.starts_with("netcheck: ")) << outcome.text;
            EXPECT_NE(outcome.text.find(c.error), std::string::npos) << outcome.text;
            EXPECT_TRUE(outcome.text.ends_with("; try 'netcheck --help'")) << outcome.text;
            // Scripts and logs can take the error as one line, so not even a closing line break is
            // allowed.
            EXPECT_EQ(outcome.text.find('\n'), std::string::npos) << outcome.text;
            // An error has no launch to compare, and its exit status of 2 would fail the check for
            // 0 below.
            continue;
        }
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.launch.mode, c.mode);
        EXPECT_EQ(outcome.launch.headless, c.headless);
        EXPECT_EQ(outcome.launch.count, c.count);
        EXPECT_EQ(outcome.launch.format, c.format);
    }
}
