// The runner's logic, driven directly: a table of scripted probes, a manual timer, a recording
// view, a fixed route source, a captured log and a wall clock of the test's own, in an
// XDG_STATE_HOME of its own. The score window and its colours, the status each tick hands the
// view, the records and what the runner says when they cannot be written.
#include "InterruptAfter.h"
#include "LogCapture.h"
#include "NotRegularFiles.h"
#include "ProbeScript.h"
#include "RunnerRig.h"
#include "StateHome.h"
#include "TmpfsMount.h"
#include "base/SystemLog.h"
#include "model/ProbeModes.h"
#include "runner/TestRunner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Members are built in order of declaration, so the script exists before the rig takes its table,
// and the other handles are taken from a finished rig. Tests fill in the script after this
// construction, through the shared pointer. The runner pointer reaches into the rig and is valid
// as long as the fixture lives. The log comes last, so it captures nothing of the rig's
// construction.
struct Fixture {
    std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
    RunnerRig rig{script->table()};
    std::shared_ptr<ManualTimerScheduler> timers = rig.timers;
    std::shared_ptr<RecordingView> view = rig.view;
    TestRunner* runner = &rig.runner;
    LogCapture log;

    void ticks(size_t n) { rig.ticks(n); }
};

// A wall clock the test sets: each reading, one a tick, is a second after the one before.
TestRunner::WallClock steppedClock(std::chrono::system_clock::time_point start) {
    // The time is held in a shared pointer because the callable may be copied: every copy of the
    // lambda then goes on from the same reading.
    auto now = std::make_shared<std::chrono::system_clock::time_point>(start);
    return [now] {
        // The time is copied before it is moved on, so the first reading is the start itself. From
        // 23:59:58 the readings are :58, :59 and then 00:00:00.
        auto time = *now;
        *now += std::chrono::seconds(1);
        return time;
    };
}

// A wall clock that reads the given times, one a tick, in order.
TestRunner::WallClock scriptedClock(std::vector<std::chrono::system_clock::time_point> times) {
    // A reading past the end of the list makes at() throw, so a test has to give at least as many
    // times as its runner will read.
    auto next = std::make_shared<size_t>(0);
    return [times = std::move(times), next] { return times.at((*next)++); };
}

// 2026-12-15T23:59:58Z: the third tick from here is on the 16th.
const auto beforeMidnight = std::chrono::system_clock::from_time_t(1797379198);

size_t countStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.starts_with(start); }));
}

std::string_view name(HealthColor c) {
    return healthColorName(c);
}

} // namespace

// Ticks without a press must leave no trace: no timer, no log line and not even the white that a
// press shows.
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
    // One character a tick: '+' is a probe that succeeds, '-' one that fails. With no entry for
    // the first four ticks, the two lists below are each four shorter than the script.
    const char* script;
    std::vector<HealthColor> colors; // one per tick from tick 5 on
    std::vector<int> scores;
};

class ScoreTable : public ::testing::TestWithParam<ScoreCase> {};

// Drives a whole script through one mode run, then compares two independent outputs: the colours
// handed to the view and the "Successes" lines in the log. Both start to follow the score at tick
// 5, so entry i of either list belongs to tick i + 5.
TEST_P(ScoreTable, ColourAndScoreFollowTheOutcomes) {
    const ScoreCase& c = GetParam();
    Fixture f;
    f.script->script = c.script;
    f.runner->startTimerForTestMode(ProbeModes::httpGet);
    f.ticks(std::string(c.script).size());
    std::vector<std::string> successes;
    for (const auto& line : f.log.lines()) {
        if (line.rfind("Successes: ", 0) == 0) {
            successes.push_back(line);
        }
    }
    // The press itself shows white before any tick, which is the one colour more than the table
    // lists. The log has no such extra entry, so the successes are compared without an offset.
    // Both sizes are asserted because the loop indexes by them.
    ASSERT_EQ(f.view->colors.size(), c.colors.size() + 1);
    EXPECT_EQ(f.view->colors.front(), HealthColor::White);
    ASSERT_EQ(successes.size(), c.scores.size());
    for (size_t i = 0; i < c.colors.size(); ++i) {
        // Colours are compared by name so that a failure prints a word and not a number.
        EXPECT_EQ(name(f.view->colors[i + 1]), std::string(name(c.colors[i])))
            << "tick " << i + 5 << " of " << c.script;
        EXPECT_EQ(successes[i], "Successes: " + std::to_string(c.scores[i]))
            << "tick " << i + 5 << " of " << c.script;
    }
}

using C = HealthColor;
// A success adds one and a failure takes one away. Through tick 5 the sum runs free: "-+++-" is -1
// + 3 - 1 = 1, where holding it at 0 after the first failure would have given 2. At tick 5 it is
// clamped to 0..5, so "++---" gives -1 and shows 0. The clamped value is what the next tick starts
// from: after "-----" one success gives 1, not -4. Green is 5, yellow 4 and 3, orange 2 and 1, red
// 0.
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

// Seven ticks give eight statuses, since the press publishes one of its own before the first tick.
// While measuring, the count is of ticks and not of successes; from tick 5 on the same place holds
// the score.
TEST(Runner, StatusFollowsEachPressAndTick) {
    Fixture f;
    f.script->script = "+++++--";
    f.runner->startTimerForTestMode(ProbeModes::select);
    f.ticks(7);
    std::vector<std::string> states;
    for (const auto& status : f.view->statuses) {
        // A status without a score gets no trailing space, so the state stands alone.
        states.push_back(status.state + (status.score.empty() ? "" : " " + status.score));
    }
    const std::vector<std::string> expected = {"Measuring 0/5", "Measuring 1/5", "Measuring 2/5",
                                               "Measuring 3/5", "Measuring 4/5", "Good 5/5",
                                               "Unstable 4/5",  "Unstable 3/5"};
    EXPECT_EQ(states, expected);
    // The panel's own words: the count of ticks and the score read apart.
    std::vector<std::string> shown;
    for (const auto& status : f.view->statuses) {
        shown.push_back(status.word + ", " + status.count);
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Measuring, tick 0 of 5", "Measuring, tick 1 of 5",
                                        "Measuring, tick 2 of 5", "Measuring, tick 3 of 5",
                                        "Measuring, tick 4 of 5", "Good, score 5 of 5",
                                        "Unstable, score 4 of 5", "Unstable, score 3 of 5"}));
    // This refers to the newest status so far. The next press adds another, so the checks on this
    // run have to come before it.
    const RunStatus& last = f.view->statuses.back();
    EXPECT_EQ(last.activeMode, ProbeModes::select);
    EXPECT_EQ(last.lastTick, "Connection refused");
    EXPECT_EQ(last.detail, "scripted");
    // The counts cover the whole run, unlike the score: two failures in seven ticks are 2 / 7 =
    // 28.57 %, printed as 28.6, while the clamped score stands at 3.
    EXPECT_EQ(last.counts, "5 of 7 ok, 28.6% loss");
    EXPECT_EQ(last.chart.size(), 7u);
    EXPECT_EQ(last.accessibleName, "netcheck: Unstable, score 3 of 5, SQL SELECT " + f.rig.host);

    // A new press starts a new run: its status holds nothing of the old one.
    f.runner->startTimerForTestMode(ProbeModes::httpGet);
    // The press alone has to clear the status. No tick has run yet, so a chart or count left from
    // the old run would show here.
    EXPECT_EQ(f.view->statuses.back().state, "Measuring 0/5");
    EXPECT_TRUE(f.view->statuses.back().chart.empty());
    EXPECT_EQ(f.view->statuses.back().target, "HTTP GET http://" + f.rig.host + "/");
    // A mode without a probe shows what starts one.
    f.runner->startTimerForTestMode(7);
    f.ticks(1);
    EXPECT_EQ(f.view->statuses.back().target, "Press 1, 2 or 3 to start");
    EXPECT_EQ(f.view->statuses.back().state, "");
}

// Before the fifth tick there is no "Successes" line and no colour beyond the white of the press,
// though the runner already keeps the count.
TEST(Runner, TicksOneToFourLogOnlyAttemptsAndStayWhite) {
    Fixture f;
    f.script->script = "++++";
    f.runner->startTimerForTestMode(ProbeModes::httpGet);
    f.ticks(4);
    EXPECT_EQ(f.log.lines(), (std::vector<std::string>{"Attempts: 1", "Attempts: 2", "Attempts: 3",
                                                       "Attempts: 4"}));
    EXPECT_EQ(f.view->colors, std::vector<HealthColor>{HealthColor::White});
    EXPECT_EQ(f.runner->successes(), 4); // not clamped before tick 5
    // The interval is in seconds: one tick a second, the same step the test's wall clocks take.
    EXPECT_DOUBLE_EQ(f.timers->lastInterval(), 1.0);
}

// The modes lie on both sides of the known ones, with a negative and a large value among them. A
// tick without a probe still counts as an attempt and scores as a failure, so five of them reach
// -5, clamped to 0, and red.
TEST(Runner, UnknownModeTicksWithoutProbeAndShowsRed) {
    for (int mode : {0, 4, -1, 1000}) {
        Fixture f;
        f.runner->startTimerForTestMode(mode);
        f.ticks(5);
        // The script's own list of calls is the proof that no probe ran; the score alone could not
        // tell a failed probe from none.
        EXPECT_TRUE(f.script->probes.empty()) << mode;
        EXPECT_EQ(f.runner->attempts(), 5);
        EXPECT_EQ(f.log.lines().back(), "Successes: 0");
        EXPECT_EQ(f.view->colors.back(), HealthColor::Red);
    }
}

// The probe here writes a log line of its own, which the scripted probes do not offer a place for,
// so the test builds the rig from its own table. The order matters to a reader of the log: what a
// probe said belongs to the attempt named after it.
TEST(Runner, ProbeLinesComeBeforeTheTicksAttemptsLine) {
    ProbeTable probes{{ProbeModes::httpGet, [](const std::string&, const PollFunction&) {
                           SystemLog::log("probe line");
                           return ProbeOutcome::success();
                       }}};
    RunnerRig rig(probes);
    LogCapture log;
    rig.runner.startTimerForTestMode(ProbeModes::httpGet);
    rig.timers->fire();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"probe line", "Attempts: 1"}));
}

TEST(Runner, EachTickIsRecordedAndFoldedIntoTheModeRunsStatistics) {
    Fixture f;
    // The process id keeps test processes that run side by side out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-runner-records-" + std::to_string(getpid()));
    // An earlier process with the same id may have left its folder behind, and its lines would be
    // counted below.
    std::filesystem::remove_all(folder);
    f.runner->setRecordFile(std::make_shared<RecordFile>(folder.string()));
    f.script->script = "++-+++";
    f.runner->startTimerForTestMode(ProbeModes::select);
    f.ticks(6);
    const TickStatistics& stats = f.runner->statistics();
    EXPECT_EQ(stats.attempts(), 6);
    EXPECT_EQ(stats.ok(), 5);
    ASSERT_EQ(stats.recent().size(), 6u);
    EXPECT_EQ(stats.recent()[2].outcome.failure, FailureClass::Refused);
    // The fourth tick has no score at all, which the record keeps apart from a score of 0.
    EXPECT_EQ(stats.recent()[3].score, std::nullopt);
    // Four successes and one failure, "++-++", make 4 - 1 = 3.
    EXPECT_EQ(stats.recent()[4].score, 3) << "from the fifth tick";
    EXPECT_EQ(stats.recent()[5].mode, "select");
    size_t lines = 0;
    // No clock is set in this test, so the day in the file name is not known beforehand. The lines
    // are counted over whatever files the folder holds, even if the run goes over midnight.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 6u);
    // A new press starts a new mode run.
    f.runner->startTimerForTestMode(ProbeModes::httpGet);
    EXPECT_EQ(f.runner->statistics().attempts(), 0);
    std::filesystem::remove_all(folder);
}

// Every mode's record names the link its tick's packets left by, ok or failed: the route's,
// unless the probe read the route itself; none without a usable route.
TEST(Runner, EveryModesRecordNamesItsLink) {
    // One row is one tick: what the route source and the probe read, and what the record must then
    // hold. An empty optional in the last two fields stands for a null in the record.
    struct Case {
        const char* name;
        int32_t mode;
        char outcome;                         // '+' or '-'
        std::optional<LinkWatch::Link> route; // what the route source reads
        std::optional<std::string> probeLink; // the probe's own reading, where it has one
        std::optional<std::string> interface; // in the record
        std::optional<std::string> source;
    };
    const LinkWatch::Link wired{"eth0", "192.168.1.5", false};
    // In the reachability row the probe names wlan0 while the route says eth0 and 192.168.1.5. The
    // record takes wlan0 and leaves the source empty, because an address of eth0 must not be
    // paired with another interface. In the tun0 row an empty address becomes no source, not an
    // empty string.
    const std::vector<Case> cases = {
        {"HTTP ok", ProbeModes::httpGet, '+', wired, {}, "eth0", "192.168.1.5"},
        {"HTTP failed", ProbeModes::httpGet, '-', wired, {}, "eth0", "192.168.1.5"},
        {"SQL ok", ProbeModes::select, '+', wired, {}, "eth0", "192.168.1.5"},
        {"SQL failed", ProbeModes::select, '-', wired, {}, "eth0", "192.168.1.5"},
        {"reachability, its own reading", ProbeModes::reachability, '+', wired, "wlan0", "wlan0",
         std::nullopt},
        {"no usable route", ProbeModes::httpGet, '-', std::nullopt, {}, std::nullopt, std::nullopt},
        {"a route without a source address",
         ProbeModes::select,
         '+',
         LinkWatch::Link{"tun0", "", false},
         {},
         "tun0",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.rig.routes->fixed = c.route;
        // The outcome is built by hand and queued, because a '+' or '-' in the script has no way
        // to carry an interface.
        ProbeOutcome outcome = c.outcome == '+'
                                   ? ProbeOutcome::success()
                                   : ProbeOutcome::failed(FailureClass::Refused, "scripted");
        outcome.interface = c.probeLink;
        f.script->outcomes.push_back(outcome);
        f.runner->startTimerForTestMode(c.mode);
        f.timers->fire();
        // Asserted, since the next line takes the last record and needs one to be there.
        ASSERT_EQ(f.runner->statistics().recent().size(), 1u);
        const TickRecord& record = f.runner->statistics().recent().back();
        EXPECT_EQ(record.outcome.interface, c.interface);
        EXPECT_EQ(record.outcome.source, c.source);
        auto json = nlohmann::json::parse(record.toJson());
        // The JSON has to agree with the struct on whether there is a link. An absent key would
        // read as null here as well.
        EXPECT_EQ(json["interface"].is_null(), !c.interface) << json;
    }
}

// The wall clock steps back ten minutes and forward thirty days in the middle of an outage:
// no duration the statistics, the panel or the headless summary give is negative, or longer
// than the ticks really took and the second the last of them stands for.
TEST(Runner, AStepOfTheWallClockMakesNoDurationNegativeOrJumped) {
    using namespace std::chrono_literals;
    using Wall = std::chrono::system_clock;
    // Each step is added before the reading is returned, so the first, 0s, makes tick 1 read the
    // start time itself. The jumps come at ticks 4 and 5, inside the outage.
    struct Case {
        const char* name;
        std::vector<Wall::duration> steps; // the wall clock's change before each tick
    };
    const std::vector<Case> cases = {
        {"back 10 minutes", {0s, 1s, 1s, 1s - 10min, 1s, 1s, 1s}},
        {"forward 30 days", {0s, 1s, 1s, 1s + 24h * 30, 1s, 1s, 1s}},
        {"back, then forward", {0s, 1s, 1s, 1s - 10min, 1s + 24h * 30, 1s, 1s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto wall = std::make_shared<Wall::time_point>(beforeMidnight - 24h);
        auto step = std::make_shared<size_t>(0);
        // The row is captured by reference and outlives the fixture, which ends with each pass of
        // the loop. Readings beyond the last step repeat that step, one second, and so cannot run
        // off the table.
        f.runner->setClock([&c, wall, step] {
            *wall += c.steps[std::min(*step, c.steps.size() - 1)];
            ++*step;
            return *wall;
        });
        // The outage is ticks 3 to 6. Measured on the wall clock it would last 3 - 600 = -597 s in
        // the first case and 3 + 2,592,000 s in the second, so either mistake falls outside the
        // limits below.
        f.script->script = "++----+";
        // The steady clock is not touched by the steps. Started before the press and read after
        // the last tick, it gives an upper limit for any duration the runner can have measured in
        // between.
        auto started = std::chrono::steady_clock::now();
        f.runner->startTimerForTestMode(ProbeModes::select);
        f.ticks(c.steps.size());
        double tookSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        const TickStatistics& stats = f.runner->statistics();
        EXPECT_EQ(stats.longestOutageTicks(), 4);
        EXPECT_GE(stats.longestOutageSeconds(), 0);
        // One interval is allowed on top of the time taken, because the last failed tick stands
        // for a full interval even when the timer is fired by hand without waiting.
        EXPECT_LE(stats.longestOutageSeconds(), tookSeconds + TickStatistics::tickInterval);
        for (const TickRecord& record : stats.recent()) {
            EXPECT_GE(record.ms, 0) << "tick " << record.attempt;
            EXPECT_LE(record.ms / 1000, tookSeconds) << "tick " << record.attempt;
        }
        // Every outage line the panel showed, in seconds; the headless summary prints the last.
        std::vector<std::string> outages;
        for (const RunStatus& status : f.view->statuses) {
            outages.push_back(status.outage);
        }
        // Checked before the loop, so that at least one line with a duration is known to exist;
        // the loop passes over texts it cannot read.
        EXPECT_NE(outages.back().find("longest outage 4 ticks ("), std::string::npos)
            << outages.back();
        for (const std::string& text : outages) {
            size_t at = text.find("longest outage ");
            double seconds = 0;
            int ticks = 0;
            // Both numbers must be read for the text to count. The search comes first, so that the
            // offset is not used when the phrase is missing.
            if (at == std::string::npos ||
                std::sscanf(text.c_str() + at, "longest outage %d ticks (%lf s)", &ticks,
                            &seconds) != 2) {
                continue; // no outage yet, or one of one tick, which has no duration
            }
            EXPECT_GE(seconds, 0) << text;
            // As printed, to a tenth.
            EXPECT_LE(seconds, tookSeconds + TickStatistics::tickInterval + 0.05) << text;
        }
    }
}

// Three ways to make writing fail, each with its own system error. In all of them one log line
// covers five failed writes, and attempts, score and statistics go on as if the records were
// written.
TEST(Runner, UnwritableRecordsAreSaidOnceAndTheProbesGoOn) {
    struct Case {
        const char* name;
        const char* reason; // in the log line
        // What it mounts stays until the case ends.
        std::function<std::unique_ptr<TmpfsMount>(const StateHome&)> spoil;
    };
    const Case cases[] = {
        {"the folder is a file", "netcheck: Not a directory",
         [](const StateHome& home) {
             // The folder is replaced by a plain file of the same name, so a path below it cannot
             // be opened. Nothing is mounted, hence the null.
             std::filesystem::remove_all(home.records);
             std::ofstream(home.records) << "x";
             return nullptr;
         }},
        {"a read-only state home", "netcheck: Read-only file system",
         [](const StateHome& home) {
             // The mount covers the whole state home with an empty read-only file system, so even
             // the records folder cannot be made.
             return std::make_unique<TmpfsMount>(home.path, "size=16k", MS_RDONLY);
         }},
        {"a full disk", "ticks-2026-12-15.jsonl: No space left on device",
         [](const StateHome& home) {
             auto full = std::make_unique<TmpfsMount>(home.records, "size=16k");
             // One MiB into a file system of 16 KiB: the stream takes what fits and fails quietly,
             // which leaves no room for a record.
             std::ofstream(home.records / "filler") << std::string(1 << 20, 'x');
             return full;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateHome home;
        // Declared after the home and before the fixture, so that the runner goes first, then the
        // mount, and the folder below it last.
        auto spoiled = c.spoil(home);
        // A null means the case needs no mount. Where one is needed and was not made, the case
        // would test an ordinary folder, so that is reported by itself.
        EXPECT_TRUE(!spoiled || spoiled->mounted());
        Fixture f;
        // An hour before 23:59:58, so that all five ticks fall on the 15th, the day in the file
        // name expected above.
        f.runner->setClock(steppedClock(beforeMidnight - std::chrono::hours(1)));
        f.runner->setRecordFile(StateHome::file());
        f.script->script = "+++++";
        f.runner->startTimerForTestMode(ProbeModes::reachability);
        f.ticks(5);
        auto lines = f.log.lines();
        EXPECT_EQ(countStartingWith(lines, "Cannot write the tick records ("), 1u);
        auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Cannot write");
        });
        // The iterator is compared with the end first, because a missing line must fail the check
        // and not be dereferenced.
        EXPECT_TRUE(said != lines.end() && said->find(c.reason) != std::string::npos)
            << f.log.text();
        EXPECT_EQ(f.runner->attempts(), 5);
        EXPECT_EQ(f.runner->successes(), 5);
        EXPECT_EQ(f.runner->statistics().attempts(), 5);
    }
}

// Something other than a regular file sits where the day's file belongs, once for each kind the
// support code offers. The runner must neither write to it nor block on it, must name the problem
// once, and must pick up again by itself when it is gone.
TEST(Runner, ADayFileThatIsNotARegularFileIsSaidOnceAndTheProbesGoOn) {
    for (const NotRegularFile& kind : NotRegularFile::kinds()) {
        SCOPED_TRACE(kind.name);
        StateHome home;
        const auto outside = home.path / "outside";
        NotRegularTargets targets(home.records, outside);
        const auto day = home.records / "ticks-2026-12-15.jsonl";
        EXPECT_TRUE(kind.make(day, outside));
        Fixture f;
        f.runner->setClock(steppedClock(beforeMidnight - std::chrono::hours(1)));
        f.runner->setRecordFile(StateHome::file());
        f.script->script = "++++++";
        f.runner->startTimerForTestMode(ProbeModes::select);
        {
            // The limit holds for these three ticks alone; the inner scope ends it before the
            // checks and the later tick.
            InterruptAfter bound(2); // a blocked open gives up, and the case fails
            f.ticks(3);
        }
        auto lines = f.log.lines();
        // Two counts are needed: this one shows that there is a single line of the sort, the next
        // that it has the exact wording. Three ticks met the same obstacle.
        EXPECT_EQ(countStartingWith(lines, "The tick record file "), 1u) << f.log.text();
        EXPECT_EQ(countStartingWith(lines, "The tick record file " + day.string() + " " +
                                               kind.problem +
                                               ", not a regular file: nothing is written to it; "
                                               "the probes go on, records resume when it is "
                                               "gone or with the next UTC day"),
                  1u)
            << f.log.text();
        EXPECT_EQ(countStartingWith(lines, "Cannot write"), 0u);
        EXPECT_EQ(f.runner->attempts(), 3) << "the probes go on";
        // Whatever the odd file leads to outside the records folder must be as it was, so the
        // runner may not have written through it.
        EXPECT_TRUE(targets.untouched());
        // Gone: the next tick's record is written.
        std::filesystem::remove(day);
        f.ticks(1);
        // The one line is the fourth tick's. The first three were not kept back to be written
        // later.
        EXPECT_EQ(home.lines("ticks-2026-12-15.jsonl").size(), 1u);
        EXPECT_EQ(countStartingWith(f.log.lines(), "The tick record file "), 1u);
    }
}

TEST(Runner, ARemovedFolderOrDayFileIsSaidOnceAndRecordsResume) {
    for (bool folderToo : {false, true}) {
        SCOPED_TRACE(folderToo ? "the folder" : "the day file");
        StateHome home;
        const auto day = home.records / "ticks-2026-12-15.jsonl";
        const std::string said =
            folderToo ? "The tick record folder " + home.records.string() +
                            " was removed while in use; it is made again and the records go on"
                      : "The tick record file " + day.string() +
                            " was removed while in use; it is made again and the records go on";
        Fixture f;
        f.runner->setClock(steppedClock(beforeMidnight - std::chrono::hours(1)));
        f.runner->setRecordFile(StateHome::file());
        f.script->script = "++++++";
        f.runner->startTimerForTestMode(ProbeModes::httpGet);
        f.ticks(2);
        // remove_all takes a single file as well as a folder, so one call serves both cases.
        std::filesystem::remove_all(folderToo ? home.records : day);
        f.ticks(2);
        auto lines = f.log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << f.log.text();
        // If the line is missing, the search returns the end, which is not before anything, and
        // the check fails too.
        EXPECT_LT(std::find(lines.begin(), lines.end(), said),
                  std::find(lines.begin(), lines.end(), "Attempts: 4"))
            << "said on the first tick after";
        EXPECT_EQ(countStartingWith(lines, "The tick record "), 1u) << f.log.text();
        auto records = home.lines("ticks-2026-12-15.jsonl");
        // Ticks 1 and 2 went with the removed file. Ticks 3 and 4 are what is left, so none was
        // lost to noticing the removal.
        EXPECT_EQ(records.size(), 2u) << "the first tick after is recorded";
        // A plain condition and not an assertion, which would leave the test and skip the second
        // case.
        if (records.size() == 2) {
            EXPECT_EQ(nlohmann::json::parse(records[0])["attempt"], 3);
            EXPECT_EQ(nlohmann::json::parse(records[1])["attempt"], 4);
        }
    }
}

TEST(Runner, ASteppingClockRemovesNoneOfTheFourteenNewestRecordDays) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    StateHome home;
    // 2026-12-02 to 2026-12-15: fourteen days of records.
    std::vector<std::string> days;
    // Counting down from 13 days back gives 2026-12-02 first and the 15th last, each file with one
    // placeholder line.
    for (int i = 13; i >= 0; --i) {
        days.push_back(RecordFile::fileName(beforeMidnight - hours(24 * i)));
        std::ofstream(home.records / days.back()) << "{}\n";
    }
    const auto midnight = beforeMidnight + seconds(2);
    Fixture f;
    // The six ticks read 23:49:58 on the 15th, the same time on 2027-01-14, 23:50:00 on the 15th,
    // 00:05:00 on the 16th, 23:55:00 on the 15th and 00:05:02 on the 16th. On the January date all
    // fourteen files are at least 30 days old, so age by the clock alone would remove every one.
    f.runner->setClock(scriptedClock({
        beforeMidnight - minutes(10),
        beforeMidnight - minutes(10) + hours(24 * 30), // one tick 30 days ahead
        beforeMidnight - minutes(10) + seconds(2),
        midnight + minutes(5),
        midnight - minutes(5), // 10 minutes back, over midnight
        midnight + minutes(5) + seconds(2),
    }));
    f.runner->setRecordFile(StateHome::file());
    f.script->script = "++++++";
    f.runner->startTimerForTestMode(ProbeModes::reachability);
    f.ticks(6);
    for (const auto& name : days) {
        EXPECT_TRUE(std::filesystem::exists(home.records / name)) << name;
    }
    EXPECT_EQ(countStartingWith(f.log.lines(), "Removed"), 0u) << f.log.text();
    // Records go to the day the clock read, right or not. The 15th has its placeholder and ticks
    // 1, 3 and 5, four lines; the 16th has ticks 4 and 6.
    EXPECT_EQ(home.lines("ticks-2027-01-14.jsonl").size(), 1u);
    EXPECT_EQ(home.lines("ticks-2026-12-15.jsonl").size(), 4u);
    EXPECT_EQ(home.lines("ticks-2026-12-16.jsonl").size(), 2u);
    EXPECT_EQ(f.runner->attempts(), 6);
}

TEST(Runner, ACrossingOfTheUtcDayRemovesOldFilesAndStartsTheNewDaysFile) {
    StateHome home;
    // 2026-11-30 to 2026-12-14. On the 15th the 1st is the oldest day kept; on the 16th the 2nd
    // is, and fourteen newer days hold records.
    for (int i = 15; i >= 1; --i) {
        // Fifteen files, from 15 days back to one day back. The 15th has none yet; the runner
        // makes it at the first tick.
        std::ofstream(home.records /
                      RecordFile::fileName(beforeMidnight - std::chrono::hours(24 * i)))
            << "{}\n";
    }
    Fixture f;
    // The removal at start takes the first reading, 23:59:57. The extra second therefore puts
    // ticks 1 and 2 at :58 and :59, and tick 3 exactly on midnight.
    f.runner->setClock(steppedClock(beforeMidnight - std::chrono::seconds(1)));
    f.runner->setRecordFile(StateHome::file());
    f.runner->removeOldRecords(); // as at start
    EXPECT_FALSE(std::filesystem::exists(home.records / "ticks-2026-11-30.jsonl"));
    EXPECT_EQ(f.log.lines(),
              std::vector<std::string>{"Removed the tick record files older than 14 days in " +
                                       home.records.string() + ": ticks-2026-11-30.jsonl"});
    f.script->script = "+++++";
    f.runner->startTimerForTestMode(ProbeModes::httpGet);
    f.ticks(2);
    // The file of the 1st must still be there after two ticks on the 15th, so that its removal
    // below can be put down to the change of day.
    EXPECT_TRUE(std::filesystem::exists(home.records / "ticks-2026-12-01.jsonl"));
    f.ticks(3);
    EXPECT_FALSE(std::filesystem::exists(home.records / "ticks-2026-12-01.jsonl"))
        << "the new day removes what has grown too old";
    EXPECT_TRUE(std::filesystem::exists(home.records / "ticks-2026-12-02.jsonl"));
    EXPECT_EQ(
        countStartingWith(f.log.lines(), "Removed the tick record files older than 14 days in " +
                                             home.records.string() + ": ticks-2026-12-01.jsonl"),
        1u)
        << f.log.text();
    // Two removals in all, at start and at midnight; the ticks around them add no line.
    EXPECT_EQ(countStartingWith(f.log.lines(), "Removed"), 2u) << "one line a removal";
    auto before = home.lines("ticks-2026-12-15.jsonl");
    auto after = home.lines("ticks-2026-12-16.jsonl");
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(before[1])["time"], "2026-12-15T23:59:59.000Z");
    EXPECT_EQ(nlohmann::json::parse(after[0])["time"], "2026-12-16T00:00:00.000Z");
    // The attempts run on over midnight: a new day starts a new file, not a new run.
    EXPECT_EQ(nlohmann::json::parse(after[0])["attempt"], 3);
}

TEST(Runner, ADayFileAtItsCapIsSaidOnceAndTheNextDayIsWritten) {
    StateHome home;
    auto today = home.records / "ticks-2026-12-15.jsonl";
    // Sparse, a few bytes short of the cap: the first line does not fit.
    std::ofstream(today) << "{}\n";
    // Ten bytes are left under the cap, fewer than any record needs. Extending the file this way
    // gives it the size without writing 64 MiB.
    std::filesystem::resize_file(today, RecordFile::longestFile - 10);
    Fixture f;
    // The ticks start at 23:59:55, so the sixth reads 00:00:00 on the 16th.
    f.runner->setClock(steppedClock(beforeMidnight - std::chrono::seconds(3)));
    f.runner->setRecordFile(StateHome::file());
    f.script->script = "+++++-+-+";
    f.runner->startTimerForTestMode(ProbeModes::select);
    f.ticks(7); // five on the 15th, two on the 16th
    auto lines = f.log.lines();
    EXPECT_EQ(countStartingWith(lines, "The tick record file "), 1u) << f.log.text();
    EXPECT_EQ(countStartingWith(lines, "The tick record file " + today.string() +
                                           " reached 64 MiB; the probes go on, records resume "
                                           "with the next UTC day"),
              1u)
        << f.log.text();
    EXPECT_EQ(countStartingWith(lines, "Cannot write"), 0u);
    // The size has not moved by a byte: a line that does not fit is left out whole, not cut to the
    // room left.
    EXPECT_EQ(std::filesystem::file_size(today),
              static_cast<uintmax_t>(RecordFile::longestFile - 10));
    EXPECT_EQ(f.runner->attempts(), 7) << "the probes go on";
    EXPECT_EQ(f.runner->statistics().attempts(), 7);
    auto next = home.lines("ticks-2026-12-16.jsonl");
    ASSERT_EQ(next.size(), 2u);
    // The first line of the new day is attempt 6; the five refused on the 15th are not carried
    // over.
    EXPECT_EQ(nlohmann::json::parse(next[0])["attempt"], 6);
}

TEST(Runner, RecordsTellTheirLineFormRunAndProcess) {
    StateHome home;
    // Each call makes a new fixture, and with it a new runner, over the same state home. Each
    // digit is pressed as a mode and ticked twice, so "31" writes four lines in two runs.
    auto runTicks = [](const std::string& modes) {
        Fixture f;
        f.runner->setClock(steppedClock(beforeMidnight - std::chrono::hours(2)));
        f.runner->setRecordFile(StateHome::file());
        f.script->script = "+-+-+-";
        for (char mode : modes) {
            f.runner->startTimerForTestMode(mode - '0');
            f.ticks(2);
        }
    };
    runTicks("31"); // two mode runs in this process
    // The parent's fixture is already gone here, so the child inherits no live runner and makes
    // its own.
    pid_t child = fork();
    if (child == 0) {
        runTicks("2");
        // _exit runs no destructors or exit handlers, so the child leaves its copies of the
        // parent's objects, the state home among them, alone.
        _exit(0);
    }
    // If waitpid fails, -1 stays here, which does not read as a normal exit, and the check below
    // fails. The wait also makes sure the child's lines are in the file before it is read.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    struct Seen {
        std::string mode;
        std::string run;
        long pid;
    };
    std::vector<Seen> seen;
    for (const auto& text : home.lines("ticks-2026-12-15.jsonl")) {
        auto line = nlohmann::json::parse(text);
        EXPECT_TRUE(line["v"].is_number_integer());
        EXPECT_EQ(line["v"], 1);
        ASSERT_TRUE(line["run"].is_string());
        ASSERT_TRUE(line["pid"].is_number_integer());
        std::string run = line["run"];
        EXPECT_EQ(run.size(), 16u);
        EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos) << run;
        seen.push_back({line["mode"], run, line["pid"].get<long>()});
    }
    // The lines lie in the order written: select, select, http, http from the parent, then two of
    // reachability from the child. The indexes below rest on that.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].mode, "select");
    EXPECT_EQ(seen[2].mode, "http");
    EXPECT_EQ(seen[4].mode, "reachability");
    // Steps by two, because each press made a pair of lines.
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(seen[i].run, seen[i + 1].run) << "one mode run, one id: " << i;
        EXPECT_EQ(seen[i].pid, seen[i + 1].pid) << i;
    }
    // These two share a process id, so the run id cannot be derived from the process alone.
    EXPECT_NE(seen[0].run, seen[2].run) << "a new press, a new run";
    EXPECT_NE(seen[4].run, seen[0].run) << "another process";
    EXPECT_NE(seen[4].run, seen[2].run) << "another process";
    EXPECT_EQ(seen[0].pid, getpid());
    EXPECT_EQ(seen[2].pid, getpid());
    EXPECT_EQ(seen[4].pid, child);
}

TEST(Runner, SixtyTicksOfOneMegabyteFailureTextsKeepLittle) {
    StateHome home;
    Fixture f;
    // Starting at 20:59:58 keeps all the ticks, a second apart, in the one day file read below.
    f.runner->setClock(steppedClock(beforeMidnight - std::chrono::hours(3)));
    f.runner->setRecordFile(StateHome::file());
    f.script->detail = std::string(1 << 20, 'x');
    // As many failures as the statistics keep recent ticks, so none has been dropped when the
    // memory is added up.
    f.script->script = std::string(TickStatistics::recentCount, '-');
    f.runner->startTimerForTestMode(ProbeModes::select);
    f.ticks(TickStatistics::recentCount);
    const auto& recent = f.runner->statistics().recent();
    ASSERT_EQ(recent.size(), TickStatistics::recentCount);
    size_t held = 0;
    for (const TickRecord& record : recent) {
        ASSERT_TRUE(record.outcome.detail.has_value());
        EXPECT_LE(record.outcome.detail->size(), ProbeOutcome::longestDetail);
        // Capacity and not size: a text shortened in place would report a small size and still
        // hold its megabyte.
        held += record.outcome.detail->capacity();
    }
    EXPECT_LE(held, TickStatistics::recentCount * ProbeOutcome::longestDetail);
    EXPECT_LE(f.view->statuses.back().detail.size(), ProbeOutcome::longestDetail);
    auto lines = home.lines("ticks-2026-12-15.jsonl");
    ASSERT_EQ(lines.size(), TickStatistics::recentCount);
    for (const auto& line : lines) {
        // The line in the file has a limit of its own, set by the record and not by the outcome.
        EXPECT_LE(nlohmann::json::parse(line)["detail"].get<std::string>().size(),
                  TickRecord::longestDetail);
    }
}
