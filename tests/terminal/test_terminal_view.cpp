// The terminal front end in this process: its lines and summary, JSON lines equal to the record
// file's, its end when the reader goes or stalls, and one table of scripted outcomes run under
// both front ends' views (a recording window view and the terminal view) that must give the same
// log lines, colours, scores and records.
#include "FileLines.h"
#include "LogCapture.h"
#include "ProbeScript.h"
#include "RunnerRig.h"
#include "StalledOutput.h"
#include "WaitUntil.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "terminal/TerminalView.h"

#include <QCoreApplication>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A folder under /tmp of the test's own, removed at its end.
struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               ("netcheck-terminal-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    // The lines of the one day file the runner wrote.
    std::vector<std::string> records() const {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(path / "records")) {
            auto more = linesOf(entry.path());
            lines.insert(lines.end(), more.begin(), more.end());
        }
        return lines;
    }
};

// The terminal view, also remembering the colours the runner hands it (it shows none).
class ColourKeepingTerminal : public TerminalView {
  public:
    using TerminalView::TerminalView;
    void setBackgroundColor(HealthColor color) override { colors.push_back(color); }
    std::vector<HealthColor> colors;
};

// One run of a script under one front end.
struct FrontEndRun {
    std::vector<std::string> log;
    std::vector<HealthColor> colors;
    std::vector<std::string> records; // the day file's lines
};

FrontEndRun runScript(const std::string& script, int mode, const std::shared_ptr<View>& view,
                      const Folder& folder,
                      const std::function<std::vector<HealthColor>()>& colors) {
    LogCapture log;
    ProbeScript probes;
    RunnerRig rig(probes.table());
    rig.shown = view;
    rig.runner.setRecordFile(std::make_shared<RecordFile>((folder.path / "records").string()));
    probes.script = script;
    rig.runner.startTimerForTestMode(mode);
    rig.ticks(script.size());
    return {log.lines(), colors(), folder.records()};
}

// A record line without the two fields that differ from run to run: when and how long.
// A record without what differs between any two runs: its times and its run's own id.
nlohmann::json comparable(const std::string& line) {
    auto json = nlohmann::json::parse(line);
    json.erase("time");
    json.erase("ms");
    json.erase("run");
    return json;
}

struct ScriptCase {
    const char* script;
    int mode;
};

class BothFrontEnds : public ::testing::TestWithParam<ScriptCase> {};

} // namespace

TEST_P(BothFrontEnds, GiveTheSameLogColoursScoresAndRecords) {
    const ScriptCase& c = GetParam();
    std::string script = c.script;
    Folder windowFolder("window"), terminalFolder("terminal");
    auto window = std::make_shared<RecordingView>();
    FrontEndRun windowRun =
        runScript(script, c.mode, window, windowFolder, [&] { return window->colors; });
    std::filesystem::path out = terminalFolder.path / "stdout";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto terminal = std::make_shared<ColourKeepingTerminal>(TerminalView::Format::Text, fd);
    FrontEndRun terminalRun =
        runScript(script, c.mode, terminal, terminalFolder, [&] { return terminal->colors; });
    close(fd);

    EXPECT_EQ(windowRun.log, terminalRun.log);
    EXPECT_EQ(windowRun.colors, terminalRun.colors);
    ASSERT_EQ(windowRun.records.size(), script.size());
    ASSERT_EQ(terminalRun.records.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        EXPECT_EQ(comparable(windowRun.records[i]), comparable(terminalRun.records[i]));
    }
    // The terminal's lines: one per tick, each with the state the window's panel showed then.
    std::vector<std::string> lines = linesOf(out);
    ASSERT_GE(lines.size(), script.size());
    for (size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        const RunStatus& shown = window->statuses[i + 1]; // [0] is the press's
        // Before the fifth tick the line ends with the duration, a scripted tick's in ms.
        std::string tail =
            shown.score.empty() ? std::string(" ms") : "  " + shown.state + " " + shown.score;
        // After a failure, the panel's next step.
        if (!shown.next.empty()) {
            tail += "  next: " + shown.next;
        }
        EXPECT_NE(lines[i].find("  " + std::string(ProbeModes::recordName(c.mode)) + "  " +
                                (script[i] == '+' ? "ok" : "Connection refused") + "  "),
                  std::string::npos)
            << lines[i];
        EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i] << " does not end with " << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BothFrontEnds,
                         ::testing::Values(ScriptCase{"+++++", ProbeModes::httpGet},
                                           ScriptCase{"-----+++++-", ProbeModes::select},
                                           ScriptCase{"++-+--+---++", ProbeModes::reachability},
                                           ScriptCase{"-", ProbeModes::select},
                                           ScriptCase{"+++++++-", ProbeModes::httpGet}));

// The JSON format writes exactly the record file's line of each tick, and nothing else.
TEST(Terminal, JsonLinesAreTheRecordFilesLines) {
    Folder folder("json");
    std::filesystem::path out = folder.path / "stdout";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto terminal = std::make_shared<TerminalView>(TerminalView::Format::Json, fd);
    FrontEndRun run = runScript("++-+++", ProbeModes::select, terminal, folder,
                                [] { return std::vector<HealthColor>(); });
    terminal->finish();
    close(fd);
    EXPECT_EQ(linesOf(out), run.records);
    EXPECT_EQ(run.records.size(), 6u);
    EXPECT_EQ(terminal->ticks(), 6);
    EXPECT_EQ(terminal->exitStatus(), 0);
}

// A tick's line and the summary in words, built from a status of known records.
TEST(Terminal, LineAndSummaryUseThePanelsWords) {
    using Clock = std::chrono::system_clock;
    RunStatus::Mode mode{3, "SQL SELECT", "10.0.0.5:9567/kbtdata_zel_voting", "10.0.0.5", 2.0};
    TickStatistics statistics;
    Clock::time_point start = Clock::from_time_t(1797328800);
    struct Tick {
        bool ok;
        FailureClass failure;
        double ms;
        std::optional<int> score;
        std::string words; // the line after the time and the mode
        std::string next;  // the runner's next step for a failed tick; none when empty
    };
    const std::string denied =
        NextStep::text(FailureClass::Auth, NextStep::of("select", "10.0.0.5", "", ""));
    const std::vector<Tick> ticks = {
        {true, FailureClass::Other, 2.42, std::nullopt, "ok  2.4 ms", ""},
        {false, FailureClass::Refused, 0.42, std::nullopt, "Connection refused  0.42 ms", ""},
        {false, FailureClass::Timeout, 2003, std::nullopt, "No answer within 2 s  2.00 s", ""},
        {true, FailureClass::Other, 18.4, std::nullopt, "ok  18 ms", ""},
        {false, FailureClass::Auth, 7.5, 0, "Password rejected  7.5 ms  Down 0/5  next: " + denied,
         denied},
        {true, FailureClass::Other, 3.1, 1, "ok  3.1 ms  Poor 1/5", ""},
    };
    for (size_t i = 0; i < ticks.size(); ++i) {
        const Tick& t = ticks[i];
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        TickRecord record;
        record.time = start + std::chrono::seconds(i);
        record.steadyTime = std::chrono::steady_clock::time_point(std::chrono::seconds(i));
        record.mode = "select";
        record.attempt = static_cast<int>(i + 1);
        record.score = t.score;
        record.ms = t.ms;
        record.outcome = t.ok ? ProbeOutcome::success() : ProbeOutcome::failed(t.failure, "text");
        if (!t.next.empty()) {
            record.next = t.next;
        }
        statistics.add(record);
        RunStatus status = RunStatus::of(mode, record.attempt, t.score, statistics);
        EXPECT_EQ(TerminalView::tickLine(status),
                  RunStatus::clockTime(record.time) + "  select  " + t.words);
    }
    RunStatus last = RunStatus::of(mode, 6, 1, statistics);
    EXPECT_EQ(TerminalView::summary(last), "\n--- SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting ---\n"
                                           "3 of 6 ok, 50.0% loss\n" +
                                               last.latency + "\n" +
                                               "longest outage 2 ticks (3.0 s)\n");
    EXPECT_EQ(TerminalView::summary(RunStatus::of(mode, 0, std::nullopt, TickStatistics())),
              "\n--- SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting ---\nno tick ran\n");
}

// When the reader goes away the view stops writing, says so, and the run's status is 1
// whatever the last tick was; with no tick at all it is 1 too.
TEST(Terminal, ClosedReaderEndsQuietlyWithStatusOne) {
    std::signal(SIGPIPE, SIG_IGN); // as the headless run does
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int afterTicks = 0;
    auto terminal = std::make_shared<TerminalView>(TerminalView::Format::Text, pipeFds[1],
                                                   [&] { ++afterTicks; });
    EXPECT_EQ(terminal->exitStatus(), 1) << "no tick ran";
    Folder folder("closed");
    runScript("+", ProbeModes::httpGet, terminal, folder,
              [] { return std::vector<HealthColor>(); });
    EXPECT_FALSE(terminal->outputClosed());
    EXPECT_EQ(terminal->exitStatus(), 0);
    close(pipeFds[0]);
    runScript("++", ProbeModes::httpGet, terminal, folder,
              [] { return std::vector<HealthColor>(); });
    close(pipeFds[1]);
    EXPECT_TRUE(terminal->outputClosed());
    EXPECT_EQ(afterTicks, 3) << "each tick is reported, written or not";
    EXPECT_EQ(terminal->exitStatus(), 1);
    terminal->finish(); // writes nothing more, and does not fail
}

// A reader that takes nothing (a pipe, a stopped terminal) holds no tick: each line waits, up
// to the bound, then lines are dropped and counted. Once the reader takes output again the
// main loop writes what waited and then one line saying how many were dropped, where they are
// missing; the lines of later ticks follow, and the text summary says so too. The descriptor's
// shared description is never made non-blocking.
TEST(Terminal, AStalledReaderHoldsNoTickAndHearsWhatWasDropped) {
    using Kind = StalledOutput::Kind;
    using Format = TerminalView::Format;
    std::signal(SIGPIPE, SIG_IGN); // as the headless run does
    int argc = 1;
    char name[] = "test_terminal";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    struct Case {
        const char* name;
        Kind kind;
        Format format;
    };
    const std::vector<Case> cases = {
        {"pipe, text", Kind::Pipe, Format::Text},
        {"pipe, JSON", Kind::Pipe, Format::Json},
        {"stopped terminal, text", Kind::Terminal, Format::Text},
        {"stopped terminal, JSON", Kind::Terminal, Format::Json},
    };
    const int stalledTicks = 40;
    const int laterTicks = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledOutput output(c.kind);
        auto terminal = std::make_shared<TerminalView>(
            c.format, output.fd(), [] {}, 1024);
        ProbeScript probes;
        RunnerRig rig(probes.table());
        rig.shown = terminal;
        probes.script = std::string(stalledTicks + laterTicks, '+');
        rig.runner.startTimerForTestMode(ProbeModes::httpGet);
        rig.ticks(stalledTicks);
        EXPECT_EQ(terminal->ticks(), stalledTicks);
        long long dropped = terminal->droppedLines();
        EXPECT_GT(dropped, 0);
        EXPECT_LT(dropped, stalledTicks) << "the lines within the bound wait";
        EXPECT_EQ(fcntl(output.fd(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_FALSE(terminal->outputClosed());

        output.resume();
        std::string text;
        EXPECT_TRUE(waitUntil(5s, [&] {
            QCoreApplication::processEvents();
            text += output.take();
            return text.find("dropped") != std::string::npos;
        })) << text;
        rig.ticks(laterTicks);
        terminal->finish();
        text += output.take();
        EXPECT_EQ(terminal->droppedLines(), dropped) << "nothing dropped once read";

        std::vector<std::string> lines = linesOfText(text);
        const long long kept = stalledTicks - dropped;
        const std::string note =
            "netcheck: " + std::to_string(dropped) + " lines dropped while the output was not read";
        size_t expected = static_cast<size_t>(kept) + 1 + laterTicks;
        if (c.format == Format::Text) {
            expected += 6; // the summary: a blank line, the title, three numbers, the drops
        }
        ASSERT_EQ(lines.size(), expected) << text;
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
            size_t attempt = i < static_cast<size_t>(kept) ? i + 1 : i + dropped;
            if (i == static_cast<size_t>(kept)) {
                if (c.format == Format::Json) {
                    auto json = nlohmann::json::parse(lines[i]);
                    EXPECT_EQ(json["dropped"], dropped);
                    EXPECT_EQ(json["note"], note);
                } else {
                    EXPECT_EQ(lines[i], note);
                }
            } else if (attempt <= stalledTicks + laterTicks) {
                if (c.format == Format::Json) {
                    EXPECT_EQ(nlohmann::json::parse(lines[i])["attempt"], attempt);
                } else {
                    EXPECT_NE(lines[i].find("  http  ok  "), std::string::npos);
                }
            }
        }
        if (c.format == Format::Text) {
            EXPECT_EQ(lines.back(),
                      std::to_string(dropped) + " lines dropped while the output was not read");
            EXPECT_TRUE(lines[lines.size() - 5].starts_with("--- HTTP GET ")) << lines.back();
        }
    }
}

// At the end, a reader that takes nothing holds the program a moment at most.
TEST(Terminal, TheEndWaitsAMomentAtMostForAReaderThatTakesNothing) {
    int argc = 1;
    char name[] = "test_terminal";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    for (auto kind : {StalledOutput::Kind::Pipe, StalledOutput::Kind::Terminal}) {
        SCOPED_TRACE(StalledOutput::name(kind));
        StalledOutput output(kind);
        auto terminal = std::make_shared<TerminalView>(TerminalView::Format::Text, output.fd());
        Folder folder("end");
        runScript("+++", ProbeModes::httpGet, terminal, folder,
                  [] { return std::vector<HealthColor>(); });
        auto start = std::chrono::steady_clock::now();
        terminal->finish();
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, TerminalOutput::endWait);
        EXPECT_LT(took, TerminalOutput::endWait + 1s);
        EXPECT_EQ(terminal->droppedLines(), 0);
    }
}
