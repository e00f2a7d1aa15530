// The run status the panel and the report read: state words, durations, outside text as one
// clean line, a run of ticks in words, numbers and chart cells.
#include "RecordAt.h"
#include "model/NextStep.h"
#include "model/RunStatus.h"
#include "model/TickStatistics.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

const RunStatus::Mode selectMode{3, "SQL SELECT", "10.0.0.5:9567/kbtdata_zel_voting", "10.0.0.5",
                                 2.0};

} // namespace

// The tick count while measuring and the score read differently: one notation per meaning.
TEST(PanelWords, StateWordFromTheScoreAfterTheClamp) {
    const std::pair<int, const char*> cases[] = {{5, "Good"}, {4, "Unstable"}, {3, "Unstable"},
                                                 {2, "Poor"}, {1, "Poor"},     {0, "Down"}};
    for (auto [score, word] : cases) {
        EXPECT_EQ(RunStatus::stateWord(score), word) << score;
        // The statistics are empty, so the words can come from the score alone.
        auto status = RunStatus::of(selectMode, 7, score, TickStatistics());
        EXPECT_EQ(status.state, word);
        EXPECT_EQ(status.score, std::to_string(score) + "/5");
        EXPECT_EQ(status.word, word);
        EXPECT_EQ(status.count, "score " + std::to_string(score) + " of 5");
        EXPECT_EQ(std::count(status.room.words.begin(), status.room.words.end(), word), 1);
        EXPECT_EQ(status.accessibleName, "netcheck: " + std::string(word) + ", score " +
                                             std::to_string(score) + " of 5, SQL SELECT 10.0.0.5");
    }
    // Without a score the run is still measuring, and the tick count moves into the state. After
    // two ticks the state reads "Measuring 2/5" and the score stays empty, so the count cannot be
    // taken for a score of 2/5.
    for (int attempts = 0; attempts < 5; ++attempts) {
        auto status = RunStatus::of(selectMode, attempts, std::nullopt, TickStatistics());
        EXPECT_EQ(status.state, "Measuring " + std::to_string(attempts) + "/5");
        EXPECT_EQ(status.score, "");
        EXPECT_EQ(status.word, "Measuring");
        EXPECT_EQ(status.count, "tick " + std::to_string(attempts) + " of 5");
        EXPECT_EQ(status.accessibleName, "netcheck: Measuring: tick " + std::to_string(attempts) +
                                             " of 5, SQL SELECT 10.0.0.5");
        EXPECT_EQ(status.target, "SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting");
        EXPECT_EQ(status.activeMode, 3);
        EXPECT_EQ(std::count(status.room.words.begin(), status.room.words.end(), "Measuring"), 1)
            << "room is kept for every state word";
    }
    // A default mode stands for no probe chosen: the prompt takes the place of the target, and
    // there is no state word.
    auto idle = RunStatus::of(RunStatus::Mode{}, 0, std::nullopt, TickStatistics());
    EXPECT_EQ(idle.target, "Press 1, 2 or 3 to start");
    EXPECT_EQ(idle.state, "");
    EXPECT_EQ(idle.activeMode, 0);
    EXPECT_EQ(idle.accessibleName, "netcheck: Press 1, 2 or 3 to start");
}

TEST(PanelWords, DurationsReadAtAGlance) {
    // The unit and the decimals follow the rounded value. 9.96 would round to 10.0 with one
    // decimal, so it reads "10 ms", and 999.6 would round to 1000 ms, so it moves on to "1.00 s".
    const std::pair<double, const char*> cases[] = {
        {0.421, "0.42 ms"}, {2.44, "2.4 ms"},  {9.96, "10 ms"},  {23.4, "23 ms"},
        {999.4, "999 ms"},  {999.6, "1.00 s"}, {1250, "1.25 s"}, {12345, "12.3 s"},
    };
    for (auto [ms, text] : cases) {
        EXPECT_EQ(RunStatus::duration(ms), text) << ms;
    }
}

TEST(PanelWords, OutsideTextBecomesOneCleanLine) {
    // Control characters count as white space, runs of it become one space, and the ends are
    // trimmed. Each byte of a malformed sequence gives one U+FFFD: two for the overlong form,
    // three for the surrogate, and one for \xc3, whose following "(" is kept. In the last case the
    // cut falls before the four-byte character, not inside it.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"  two\n\tlines \r\n", "two lines"},
        {"bell\a and escape\x1b[31m", "bell and escape [31m"},
        {"broken \xff\xfe utf-8 \xc3(", "broken \uFFFD\uFFFD utf-8 \uFFFD("},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \uFFFD\uFFFD and surrogate "
                                                         "\uFFFD\uFFFD\uFFFD"},
        {"C1 \xc2\x9b control", "C1 control"},
        {"k\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80", "k\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"line\u2028separator\u2029paragraph", "line separator paragraph"},
        {std::string(599, 'x') + "\xf0\x9f\x98\x80 tail", std::string(599, 'x') + "\u2026"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RunStatus::oneLine(in), out) << in;
    }
    std::string longText = RunStatus::oneLine(std::string(100000, 'x'));
    EXPECT_LE(longText.size(), 700u);
    // The last three bytes are the ellipsis in UTF-8, so a shortened text shows that it was cut.
    EXPECT_EQ(longText.substr(longText.size() - 3), "\xe2\x80\xa6");
}

TEST(PanelWords, RunOfTicksInWordsNumbersAndCells) {
    TickStatistics statistics;
    // Ticks 0 to 4 take 2, 4, 6, 8 and 10 ms; ticks 2 and 3 fail, and the interface changes at
    // tick 3. The expectations below follow from these numbers.
    const std::string script = "++--+";
    for (size_t i = 0; i < script.size(); ++i) {
        auto record = recordAt(noon + std::chrono::seconds(i), script[i] == '+', 2.0 * (i + 1));
        record.outcome.interface = i < 3 ? "eth0" : "wlan0";
        statistics.add(record);
    }
    auto status = RunStatus::of(selectMode, 5, 3, statistics);
    EXPECT_EQ(status.lastTick, "OK in 10 ms");
    EXPECT_EQ(status.detail, "");
    EXPECT_EQ(status.counts, "3 of 5 ok, 40.0% loss");
    // Two ticks a second apart stand for two seconds, however quick each was.
    EXPECT_EQ(status.outage, "longest outage 2 ticks (2.0 s)");
    // The median covers the ok ticks, 2, 4 and 10 ms, which gives 4; with the failed ones it would
    // be 6. Searching backwards from position 0 makes this a test of the prefix.
    EXPECT_EQ(status.latency.rfind("median 4.", 0), 0u) << status.latency;
    // A single failed tick has no later tick to measure to, so the outage is given without a
    // duration.
    EXPECT_EQ(RunStatus::of(selectMode, 3, std::nullopt,
                            [&] {
                                TickStatistics one;
                                one.add(recordAt(noon, false, 2.0));
                                return one;
                            }())
                  .outage,
              "longest outage 1 tick");
    // The state last changed at tick 4, when the probe recovered. The expected text is built in
    // local time, as the panel shows it.
    std::time_t since = Clock::to_time_t(noon + 4s);
    std::tm local{};
    localtime_r(&since, &local);
    char expected[32];
    std::snprintf(expected, sizeof expected, "since %02d:%02d:%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    EXPECT_EQ(status.since, expected);
    EXPECT_NE(status.chartCaption.find("top 2.00 s"), std::string::npos) << status.chartCaption;

    ASSERT_EQ(status.chart.size(), 5u);
    const bool ok[] = {true, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(status.chart[i].ok, ok[i]) << i;
        // The mark sits on the first tick over the new interface. Tick 0 has none before it to
        // differ from and stays unmarked.
        EXPECT_EQ(status.chart[i].interfaceChanged, i == 3) << i;
    }
    EXPECT_EQ(status.chart[2].height, 1.0) << "a failure stands full height";
    // Log scale from 0.1 ms to the 2 s limit: 2 ms and 4 ms sit a step apart, well inside.
    EXPECT_NEAR(status.chart[0].height, std::log(20.0) / std::log(20000.0), 1e-9);
    // By the same scale 2 ms stands at about 0.30, 4 ms at 0.37 and 10 ms at 0.47.
    EXPECT_LT(status.chart[0].height, status.chart[1].height);
    EXPECT_LT(status.chart[4].height, 1.0);

    auto failed = recordAt(noon + 5s, false, 2100);
    failed.outcome = ProbeOutcome::failed(FailureClass::Timeout, "timeout expired");
    statistics.add(failed);
    status = RunStatus::of(selectMode, 6, 2, statistics);
    // The wording names the mode's limit, not the 2100 ms that the tick took.
    EXPECT_EQ(status.lastTick, "No answer within 2 s");
    EXPECT_EQ(status.detail, "timeout expired");
    EXPECT_EQ(
        status.accessibleDescription.rfind("No answer within 2 s (timeout expired), since ", 0), 0u)
        << status.accessibleDescription;
    // The status takes the next step from the record and does not work one out from the failure
    // class.
    EXPECT_EQ(status.next, "") << "a record without a next step";

    failed.next = NextStep::text(FailureClass::Timeout,
                                 NextStep::of("select", "10.0.0.5", "wlan0", "192.168.1.5"));
    statistics.add(failed);
    status = RunStatus::of(selectMode, 7, 1, statistics);
    EXPECT_EQ(status.next, *failed.next);
    // The description sets the sentence between full stops, so a next step that ended in one of
    // its own would show two.
    EXPECT_NE(status.accessibleDescription.find(". " + *failed.next + ". "), std::string::npos)
        << status.accessibleDescription;
    statistics.add(recordAt(noon + 7s, true, 2));
    EXPECT_EQ(RunStatus::of(selectMode, 8, 2, statistics).next, "") << "an ok tick has none";
}

TEST(PanelWords, ChartKeepsTheLastSixtyTicksAndCapsAtTheLimit) {
    TickStatistics statistics;
    for (int i = 0; i < 75; ++i) {
        // Every fifth tick fails, and the last five ticks take 5 s. Of 75 ticks the chart keeps 15
        // to 74, so it opens on a failure, since 15 is a multiple of 5, and closes on an ok tick
        // of 5 s.
        statistics.add(recordAt(noon + std::chrono::seconds(i), i % 5 != 0, i < 70 ? 1.0 : 5000));
    }
    auto status = RunStatus::of(selectMode, 75, 5, statistics);
    ASSERT_EQ(status.chart.size(), 60u);
    EXPECT_FALSE(status.chart.front().ok) << "tick 15 is the oldest shown";
    EXPECT_TRUE(status.chart.back().ok);
    EXPECT_EQ(status.chart.back().height, 1.0) << "5 s is capped at the 2 s limit";
    auto reachability = RunStatus::of(
        RunStatus::Mode{2, "Reachability", "10.0.0.5", "10.0.0.5", {}}, 75, 5, statistics);
    // The same ticks of 5 s are in these statistics, yet the top stays at 1 s: without a limit the
    // scale falls back to a fixed value and does not stretch to the data.
    EXPECT_NE(reachability.chartCaption.find("top 1.00 s"), std::string::npos)
        << "a probe without a limit of its own";
}
