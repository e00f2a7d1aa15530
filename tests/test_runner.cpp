// The runner's logic driven with a manual timer, a recording view and a captured log; the
// probes are replaced by scripted outcomes.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "ScriptedRunner.h"
#include "ViewController.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using platform::Color;

namespace {

// Drives the runner tick by tick without waiting on a clock and checks what it logs, paints,
// counts and records. The fixture hands one manual timer scheduler and one recording view to a
// scripted runner. A test sets the script first, then presses a button to start a run, then fires
// ticks, and reads the results back from the log, the view and the runner. A table-driven test
// repeats that path for many outcome strings. The session error flag is reached through static
// functions rather than through a runner, so a value set earlier stays visible until a run starts
// and clears it.
struct Fixture {
    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>(timers);
    LogCapture log;

    Fixture() { runner->setView(view); }
    // Fires the scheduler n times. With nothing scheduled this must change nothing, which the idle
    // test relies on.
    void ticks(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            timers->fire();
        }
    }
};

// Turns a colour into text so that a failed comparison prints a word. The switch has no default,
// so a compiler that warns about unhandled enumerators can point here when a colour is added.
const char* name(Color c) {
    switch (c) {
    case Color::White:
        return "white";
    case Color::Green:
        return "green";
    case Color::Yellow:
        return "yellow";
    case Color::Orange:
        return "orange";
    case Color::Red:
        return "red";
    }
    return "?";
}

} // namespace

// Building the runner and giving it a view must not start a timer, paint or log; a run begins with
// a press.
TEST(Runner, IdleBeforeAnyPress) {
    Fixture f;
    f.ticks(3);
    EXPECT_EQ(f.runner->testMode(), 0);
    EXPECT_EQ(f.runner->attempts(), 0);
    EXPECT_EQ(f.runner->successes(), 0);
    EXPECT_EQ(f.timers->scheduledCount(), 0);
    EXPECT_TRUE(f.log.lines().empty());
    EXPECT_TRUE(f.view->colors.empty());
}

// Score window and colour table: a script of outcomes, and the colour and "Successes" value
// after each tick from the fifth on.
struct ScoreCase {
    // One character per tick, '+' for a success and '-' for a failure; its length also sets how
    // many ticks are fired.
    const char* script;
    // Holds four entries fewer than the script has characters, and as many as scores, because the
    // loop uses one index for both.
    std::vector<Color> colors; // one per tick from tick 5 on
    std::vector<int> scores;
};

class ScoreTable : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTable, ColourAndScoreFollowTheOutcomes) {
    const ScoreCase& c = GetParam();
    Fixture f;
    f.runner->script = c.script;
    f.runner->httpGetPressed(nullptr);
    // One tick per script character, so the script neither runs out nor has outcomes left over.
    f.ticks(std::string(c.script).size());
    std::vector<std::string> successes;
    for (const auto& line : f.log.lines()) {
        // rfind with position 0 can match only at the start, so this is a prefix test that skips
        // the "Attempts" lines.
        if (line.rfind("Successes: ", 0) == 0) {
            successes.push_back(line);
        }
    }
    // The extra entry is the white painted by the press; ticks one to four add no colour. The size
    // checks are ASSERTs because the loop below indexes by these sizes.
    ASSERT_EQ(f.view->colors.size(), c.colors.size() + 1);
    EXPECT_EQ(f.view->colors.front(), Color::White);
    ASSERT_EQ(successes.size(), c.scores.size());
    for (size_t i = 0; i < c.colors.size(); ++i) {
        // i + 1 steps over the initial white. The std::string on one side makes this compare text
        // instead of two char pointers.
        EXPECT_EQ(name(f.view->colors[i + 1]), std::string(name(c.colors[i])))
            << "tick " << i + 5 << " of " << c.script;
        EXPECT_EQ(successes[i], "Successes: " + std::to_string(c.scores[i]))
            << "tick " << i + 5 << " of " << c.script;
    }
}

using C = Color;
// The score moves up one for a success and down one for a failure, and the rows fix the bands: 5
// green, 4 and 3 yellow, 2 and 1 orange, 0 red. The limits 0 and 5 apply from tick five. "-+++-"
// shows this: it runs -1, 0, 1, 2, 1 and ends orange at 1, whereas limiting at 0 from the start
// would give 2. "++---" reaches -1 on tick five and is raised to 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreTable,
    ::testing::Values(
        // First colour after five ticks.
        ScoreCase{"+++++", {C::Green}, {5}}, ScoreCase{"++++-", {C::Yellow}, {3}},
        ScoreCase{"-+++-", {C::Orange}, {1}}, ScoreCase{"++---", {C::Red}, {0}},
        ScoreCase{"-----", {C::Red}, {0}},
        // Saturation at 5 and at 0.
        ScoreCase{"+++++++", {C::Green, C::Green, C::Green}, {5, 5, 5}},
        ScoreCase{"-------", {C::Red, C::Red, C::Red}, {0, 0, 0}},
        // The walk down from 5: yellow at 4, orange after three failures, red after five.
        ScoreCase{"+++++-----",
                  {C::Green, C::Yellow, C::Yellow, C::Orange, C::Orange, C::Red},
                  {5, 4, 3, 2, 1, 0}},
        // The walk up from 0.
        ScoreCase{"-----+++++",
                  {C::Red, C::Orange, C::Orange, C::Yellow, C::Yellow, C::Green},
                  {0, 1, 2, 3, 4, 5}},
        // A clamp at 5 is not undone: one failure after 7 successes gives 4, not 6.
        ScoreCase{"+++++++-", {C::Green, C::Green, C::Green, C::Yellow}, {5, 5, 5, 4}}));

// The press itself publishes a status, so seven ticks give eight entries. The word stays
// "Measuring" until the fifth tick brings the first verdict.
TEST(Runner, StatusFollowsEachPressAndTick) {
    Fixture f;
    f.runner->script = "+++++--";
    f.runner->selectPressed(nullptr);
    f.ticks(7);
    std::vector<std::string> states;
    for (const auto& status : f.view->statuses) {
        // The space is added only with a score, so a status without one leaves no trailing blank.
        states.push_back(status.state + (status.score.empty() ? "" : " " + status.score));
    }
    const std::vector<std::string> expected = {"Measuring 0/5", "Measuring 1/5", "Measuring 2/5",
                                               "Measuring 3/5", "Measuring 4/5", "Good 5/5",
                                               "Unstable 4/5",  "Unstable 3/5"};
    EXPECT_EQ(states, expected);
    // This refers to an element inside the view's list. The next press appends a status and may
    // move the elements, so the later checks call back() again.
    const PanelStatus& last = f.view->statuses.back();
    EXPECT_EQ(last.activeMode, ViewController::TestModeSelect);
    EXPECT_EQ(last.lastTick, "Connection refused");
    EXPECT_EQ(last.detail, "scripted");
    // Two failures in seven ticks are 2 / 7 = 28.57 %, shown with one decimal.
    EXPECT_EQ(last.counts, "5 of 7 ok, 28.6% loss");
    EXPECT_EQ(last.chart.size(), 7u);
    EXPECT_EQ(last.accessibleName,
              "netcheck: Unstable, 3/5, SQL SELECT " + f.runner->getHostname());

    // A new press starts a new run: its status holds nothing of the old one.
    f.runner->httpGetPressed(nullptr);
    EXPECT_EQ(f.view->statuses.back().state, "Measuring 0/5");
    EXPECT_TRUE(f.view->statuses.back().chart.empty());
    EXPECT_EQ(f.view->statuses.back().target, "HTTP GET http://" + f.runner->getHostname() + "/");
    // A mode without a probe shows what starts one.
    f.runner->startTimerForTestMode(7);
    f.ticks(1);
    EXPECT_EQ(f.view->statuses.back().target, "Press 1, 2 or 3 to start");
    EXPECT_EQ(f.view->statuses.back().state, "");
}

TEST(Runner, TicksOneToFourLogOnlyAttemptsAndStayWhite) {
    Fixture f;
    f.runner->script = "++++";
    f.runner->httpGetPressed(nullptr);
    f.ticks(4);
    EXPECT_EQ(f.log.lines(), (std::vector<std::string>{"Attempts: 1", "Attempts: 2", "Attempts: 3",
                                                       "Attempts: 4"}));
    EXPECT_EQ(f.view->colors, std::vector<Color>{Color::White});
    EXPECT_EQ(f.runner->successes(), 4); // not clamped before tick 5
    // Ticks are fired by hand here, so the interval the runner asked for is checked through the
    // recorded value.
    EXPECT_DOUBLE_EQ(f.timers->lastInterval(), 1.0);
}

// The scripted runner notes the mode number of each probe it runs. A timer left over from an
// earlier press would add entries and break the exact pairs.
TEST(Runner, EachButtonRunsItsOwnProbeOncePerTick) {
    Fixture f;
    f.runner->httpGetPressed(nullptr);
    f.ticks(2);
    f.runner->reachabilityPressed(nullptr);
    f.ticks(2);
    f.runner->selectPressed(nullptr);
    f.ticks(2);
    EXPECT_EQ(f.runner->probes, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(f.runner->testMode(), 3);
}

// Pressing the same button again must restart the run just as a different button does, so both go
// through the same checks.
TEST(Runner, RestartResetsCountersFlagAndColourAndSilencesTheOldTimer) {
    for (bool sameButton : {true, false}) {
        SCOPED_TRACE(sameButton ? "same button" : "other button");
        Fixture f;
        f.runner->script = "++++++";
        f.runner->httpGetPressed(nullptr);
        f.ticks(6);
        EXPECT_EQ(f.view->colors.back(), Color::Green);
        // Raised by hand so that the check after the press can see it being cleared.
        ViewController::setSessionErrorFlag();
        f.log.clear();
        if (sameButton) {
            f.runner->httpGetPressed(nullptr);
        } else {
            f.runner->reachabilityPressed(nullptr);
        }
        EXPECT_EQ(f.runner->attempts(), 0);
        EXPECT_EQ(f.runner->successes(), 0);
        EXPECT_FALSE(ViewController::sessionErrorFlag());
        EXPECT_EQ(f.view->colors.back(), Color::White);
        // Only the new timer fires; its first tick is attempt 1.
        EXPECT_EQ(f.timers->fire(), 1);
        EXPECT_EQ(f.log.lines(), std::vector<std::string>{"Attempts: 1"});
        EXPECT_EQ(f.runner->probes.back(), sameButton ? 1 : 2);
        // Six probes from the first run and one from the second.
        EXPECT_EQ(f.runner->probes.size(), 7u);
    }
}

// A mode with no probe still counts attempts, and its ticks never raise the score, so the fifth
// tick gives 0 and red.
TEST(Runner, UnknownModeTicksWithoutProbeAndShowsRed) {
    for (int mode : {0, 4, -1, 1000}) {
        Fixture f;
        f.runner->startTimerForTestMode(mode);
        f.ticks(5);
        EXPECT_TRUE(f.runner->probes.empty()) << mode;
        EXPECT_EQ(f.runner->attempts(), 5);
        EXPECT_EQ(f.log.lines().back(), "Successes: 0");
        EXPECT_EQ(f.view->colors.back(), Color::Red);
    }
}

// Starting a run clears the flag, but ticks leave it alone, so an error raised during a run stays
// visible.
TEST(Runner, FlagSetBeforeAStartIsClearedAndStaysSetWhileRunning) {
    Fixture f;
    ViewController::setSessionErrorFlag();
    f.runner->selectPressed(nullptr);
    EXPECT_FALSE(ViewController::sessionErrorFlag());
    f.ticks(1);
    ViewController::setSessionErrorFlag();
    f.ticks(3);
    EXPECT_TRUE(ViewController::sessionErrorFlag());
}

TEST(Runner, ProbeLinesComeBeforeTheTicksAttemptsLine) {
    class LoggingRunner : public ScriptedRunner {
      public:
        using ScriptedRunner::ScriptedRunner;
        // Logs before handing over to the scripted probe, so the captured order shows that the
        // probe runs before the tick's attempts line is written.
        void onTick_httpGet() override {
            SystemLog::log("probe line");
            ScriptedRunner::onTick_httpGet();
        }
    };
    auto timers = std::make_shared<ManualTimerScheduler>();
    LoggingRunner runner(timers);
    runner.setView(std::make_shared<RecordingView>());
    LogCapture log;
    runner.httpGetPressed(nullptr);
    timers->fire();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"probe line", "Attempts: 1"}));
}

TEST(Runner, EachTickIsRecordedAndFoldedIntoTheModeRunsStatistics) {
    Fixture f;
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal that follows clears leftovers under a reused id.
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-runner-records-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    f.runner->setRecordFile(std::make_shared<RecordFile>(folder.string()));
    f.runner->script = "++-+++";
    f.runner->selectPressed(nullptr);
    f.ticks(6);
    const TickStatistics& stats = f.runner->statistics();
    EXPECT_EQ(stats.attempts(), 6);
    EXPECT_EQ(stats.ok(), 5);
    ASSERT_EQ(stats.recent().size(), 6u);
    // Index 2 is the third tick, the '-' in the script.
    EXPECT_EQ(stats.recent()[2].outcome.failure, FailureClass::Refused);
    // The fourth tick has no score yet. The running values are 1, 2, 1, 2, 3, so the fifth tick is
    // the first to carry one, 3.
    EXPECT_EQ(stats.recent()[3].score, std::nullopt);
    EXPECT_EQ(stats.recent()[4].score, 3) << "from the fifth tick";
    EXPECT_EQ(stats.recent()[5].mode, "select");
    size_t lines = 0;
    // Counts lines over every file in the folder, so the check does not depend on how the records
    // are named or split.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 6u);
    // A new press starts a new mode run.
    f.runner->httpGetPressed(nullptr);
    EXPECT_EQ(f.runner->statistics().attempts(), 0);
    std::filesystem::remove_all(folder);
}

TEST(Runner, UnwritableRecordFolderIsSaidOnceAndTheProbesGoOn) {
    Fixture f;
    // A regular file stands where a parent folder is needed, so creating anything below it fails
    // even for root, which permission bits would not ensure.
    auto file = std::filesystem::temp_directory_path() /
                ("netcheck-runner-not-a-folder-" + std::to_string(getpid()));
    // The temporary stream closes at the end of this statement, so the file exists before the
    // runner is given a path below it.
    std::ofstream(file) << "x";
    f.runner->setRecordFile(std::make_shared<RecordFile>((file / "netcheck").string()));
    f.runner->script = "+++++";
    f.runner->reachabilityPressed(nullptr);
    f.ticks(5);
    std::filesystem::remove(file);
    size_t said = 0;
    for (const auto& line : f.log.lines()) {
        // Matches only the fixed beginning, since the text in the brackets may vary. Five ticks
        // must produce one such line.
        said += line.starts_with("Cannot write the tick records (") ? 1 : 0;
    }
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(f.runner->attempts(), 5);
    EXPECT_EQ(f.runner->successes(), 5);
    EXPECT_EQ(f.runner->statistics().attempts(), 5);
}
