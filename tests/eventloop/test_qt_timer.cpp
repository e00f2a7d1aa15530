// The real Qt timer behind the runner: first firing one interval after scheduling (or at once,
// for the terminal), and a firing that holds the thread is followed by at most one late firing.
#include "eventloop/QtTimerScheduler.h"
#include "eventloop/ServingWait.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class QtTimer : public ::testing::Test {
  protected:
    int argc = 1;
    char name[11] = "test_timer";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QtTimerScheduler scheduler;
};

} // namespace

TEST_F(QtTimer, FirstFiringOneIntervalAfterSchedulingThenEveryInterval) {
    std::vector<double> firings;
    auto start = Clock::now();
    auto timer = scheduler.scheduledTimerWithTimeInterval(1.0, [&] {
        firings.push_back(secondsSince(start));
        if (firings.size() == 3) {
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    ASSERT_EQ(firings.size(), 3u);
    EXPECT_NEAR(firings[0], 1.0, 0.1);
    EXPECT_NEAR(firings[1], 2.0, 0.1);
    EXPECT_NEAR(firings[2], 3.0, 0.1);
}

// The terminal's timers: the first firing as soon as the loop runs, then the one-second
// schedule from there, also when that first firing holds the thread past its second.
TEST_F(QtTimer, FirstFiringAtOnceThenEveryIntervalFromIt) {
    QtTimerScheduler atOnce(QtTimerScheduler::FirstFiring::AtOnce);
    struct Case {
        const char* name;
        double firstHolds; // seconds the first firing holds the thread
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"quick first firing", 0.0, {0.0, 1.0, 2.0}},
        {"first firing of 1.5 s", 1.5, {0.0, 1.5, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> firings;
        auto start = Clock::now();
        auto timer = atOnce.scheduledTimerWithTimeInterval(1.0, [&] {
            firings.push_back(secondsSince(start));
            if (firings.size() == 1) {
                std::this_thread::sleep_for(std::chrono::duration<double>(c.firstHolds));
            }
            if (firings.size() == c.expected.size()) {
                QCoreApplication::quit();
            }
        });
        QTimer::singleShot(10000, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        timer->invalidate();
        ASSERT_EQ(firings.size(), c.expected.size());
        for (size_t i = 0; i < firings.size(); ++i) {
            EXPECT_NEAR(firings[i], c.expected[i], 0.1) << "firing " << i + 1;
        }
    }
}

TEST_F(QtTimer, BlockingFiringIsFollowedByAtMostOneLateFiring) {
    std::vector<double> starts;
    std::vector<double> ends;
    auto start = Clock::now();
    auto timer = scheduler.scheduledTimerWithTimeInterval(1.0, [&] {
        starts.push_back(secondsSince(start));
        if (starts.size() == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // a two-second probe
        }
        ends.push_back(secondsSince(start));
    });
    QTimer::singleShot(5600, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    timer->invalidate();
    // 1.0 (blocks to 3.0), one late firing at once, then the one-second schedule again.
    ASSERT_GE(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 1.0, 0.1);
    EXPECT_NEAR(starts[1], 3.0, 0.15);
    EXPECT_GE(starts[2] - starts[1], 0.9) << "two late firings in a row";
    EXPECT_LE(starts.size(), 4u);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i], ends[i - 1]) << "firings overlapped";
    }
}

TEST_F(QtTimer, InvalidatedTimerFiresNoMore) {
    int oldFirings = 0;
    int newFirings = 0;
    std::shared_ptr<RepeatingTimer> replacement;
    std::shared_ptr<RepeatingTimer> old;
    old = scheduler.scheduledTimerWithTimeInterval(0.2, [&] {
        ++oldFirings;
        // Replaced from inside its own firing, as a restart during a tick would.
        old->invalidate();
        old.reset();
        replacement = scheduler.scheduledTimerWithTimeInterval(0.2, [&] { ++newFirings; });
    });
    QTimer::singleShot(1100, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(oldFirings, 1);
    EXPECT_GE(newFirings, 3);
}

TEST_F(QtTimer, DroppedTimerNeverFiresEvenWithoutInvalidate) {
    int firings = 0;
    auto timer = scheduler.scheduledTimerWithTimeInterval(0.1, [&firings] { ++firings; });
    timer.reset();
    QTimer::singleShot(400, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(firings, 0);
}

TEST_F(QtTimer, FiringThatWaitsServingEventsIsNeverEnteredAgainAndOneFiringFollows) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<double> starts;
    std::vector<double> ends;
    int inside = 0;
    int deepest = 0;
    auto start = Clock::now();
    // Falls due ten times while its first firing waits 2 s on a pipe that stays silent.
    auto timer = scheduler.scheduledTimerWithTimeInterval(0.2, [&] {
        deepest = std::max(deepest, ++inside);
        starts.push_back(secondsSince(start));
        if (starts.size() == 1) {
            pollfd silent{fds[0], POLLIN, 0};
            int slices = 0;
            EXPECT_EQ(ServingWait::poll(&silent, 1, 2000, [&] { ++slices; }), 0);
            EXPECT_GE(slices, 100) << "the wait served events as it went";
        }
        ends.push_back(secondsSince(start));
        --inside;
    });
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    timer->invalidate();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(deepest, 1) << "a firing ran inside a firing";
    ASSERT_GE(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 0.2, 0.1);
    EXPECT_NEAR(ends[0], 2.2, 0.1);
    EXPECT_NEAR(starts[1], ends[0], 0.05) << "one late firing follows at once";
    EXPECT_GE(starts[2] - starts[1], 0.15) << "two late firings in a row";
}
