// The statistics of a mode run: a scripted run, outages timed on the monotonic clock while the
// wall clock steps, and the percentiles within the estimator's error.
#include "RecordAt.h"
#include "model/TickStatistics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(Statistics, ScriptedRunOfOutcomes) {
    TickStatistics stats;
    // + + - - - + - + + (one tick a second, each 0.5 s long when it fails)
    const std::string script = "++---+-++";
    for (size_t i = 0; i < script.size(); ++i) {
        bool ok = script[i] == '+';
        stats.add(recordAt(noon + std::chrono::seconds(i), ok, ok ? 10.0 * (i + 1) : 500.0,
                           static_cast<int>(i + 1)));
    }
    EXPECT_EQ(stats.attempts(), 9);
    EXPECT_EQ(stats.ok(), 5);
    EXPECT_NEAR(stats.lossPercent(), 400.0 / 9, 1e-9);
    EXPECT_EQ(stats.longestOutageTicks(), 3);
    EXPECT_NEAR(stats.longestOutageSeconds(), 3.0, 1e-6) << "three ticks, from 2 s to 5 s";
    EXPECT_TRUE(stats.currentRunOk());
    EXPECT_EQ(stats.currentRunTicks(), 2);
    EXPECT_EQ(stats.currentRunSince(), noon + 7s);
    EXPECT_EQ(stats.minMs(), 10.0);
    EXPECT_EQ(stats.maxMs(), 90.0);
    EXPECT_EQ(stats.recent().size(), 9u);
    EXPECT_EQ(stats.recent().back().attempt, 9);
    // A fresh run knows nothing.
    TickStatistics fresh;
    EXPECT_EQ(fresh.medianMs(), std::nullopt);
    EXPECT_EQ(fresh.lossPercent(), 0);
}

// The wall clock steps back ten minutes and forward thirty days in the middle of an outage;
// the monotonic clock goes on a second a tick: the outage lasts what the monotonic clock says.
TEST(Statistics, OutagesAreTimedOnTheMonotonicClock) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> wallSteps; // added to the wall clock before ticks 2, 3, ...
    };
    const std::vector<Case> cases = {
        {"back 10 minutes", {1s, 1s - 10min, 1s, 1s}},
        {"forward 30 days", {1s, 1s + 24h * 30, 1s, 1s}},
        {"back, then forward", {1s - 10min, 1s, 1s + 24h * 30, 1s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickStatistics stats;
        Clock::time_point wall = noon;
        auto steady = std::chrono::steady_clock::time_point(1h);
        for (size_t i = 0; i <= c.wallSteps.size(); ++i) {
            TickRecord record = recordAt(wall, false, 500, static_cast<int>(i + 1));
            record.steadyTime = steady;
            stats.add(record);
            if (i < c.wallSteps.size()) {
                wall += c.wallSteps[i];
                steady += 1s;
            }
        }
        EXPECT_EQ(stats.longestOutageTicks(), 5);
        EXPECT_NEAR(stats.longestOutageSeconds(), 5.0, 1e-6) << "five ticks of a second";
        EXPECT_EQ(stats.currentRunSince(), noon) << "the words keep the wall clock's time";
    }
}

TEST(Statistics, PercentilesWithinTheEstimatorsError) {
    std::mt19937 random(42);
    std::lognormal_distribution<double> latency(1.0, 1.2); // a long tail, ms
    TickStatistics stats;
    std::vector<double> all;
    for (int i = 0; i < 20000; ++i) {
        double ms = latency(random);
        all.push_back(ms);
        stats.add(recordAt(noon + std::chrono::seconds(i), true, ms));
    }
    std::sort(all.begin(), all.end());
    for (double fraction : {0.5, 0.95, 0.99}) {
        double exact = all[static_cast<size_t>(std::ceil(fraction * all.size())) - 1];
        EXPECT_NEAR(*stats.percentileMs(fraction), exact, exact * 0.01) << fraction;
    }
    EXPECT_EQ(stats.recent().size(), TickStatistics::recentCount);
    EXPECT_EQ(stats.minMs(), all.front());
    EXPECT_EQ(stats.maxMs(), all.back());
}
