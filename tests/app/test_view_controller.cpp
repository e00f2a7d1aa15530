// The screen controller's faces over the runner: each button starts its own mode's probe, and a
// press starts a run afresh, the session error flag cleared.
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "ProbeScript.h"
#include "RecordingView.h"
#include "app/ViewController.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The controller over scripted probes, on a manual timer, showing to a recording view.
struct Fixture {
    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
    std::shared_ptr<ViewController> runner =
        std::make_shared<ViewController>("ViewController", timers, script->table());
    LogCapture log;

    Fixture() { runner->setView(view); }
    void ticks(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            timers->fire();
        }
    }
};

} // namespace

TEST(Buttons, EachButtonRunsItsOwnProbeOncePerTick) {
    Fixture f;
    f.runner->httpGetPressed(nullptr);
    f.ticks(2);
    f.runner->reachabilityPressed(nullptr);
    f.ticks(2);
    f.runner->selectPressed(nullptr);
    f.ticks(2);
    EXPECT_EQ(f.script->probes, (std::vector<int>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(f.runner->testMode(), 3);
}

TEST(Buttons, RestartResetsCountersFlagAndColourAndSilencesTheOldTimer) {
    for (bool sameButton : {true, false}) {
        SCOPED_TRACE(sameButton ? "same button" : "other button");
        Fixture f;
        f.script->script = "++++++";
        f.runner->httpGetPressed(nullptr);
        f.ticks(6);
        EXPECT_EQ(f.view->colors.back(), HealthColor::Green);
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
        EXPECT_EQ(f.view->colors.back(), HealthColor::White);
        // Only the new timer fires; its first tick is attempt 1.
        EXPECT_EQ(f.timers->fire(), 1);
        EXPECT_EQ(f.log.lines(), std::vector<std::string>{"Attempts: 1"});
        EXPECT_EQ(f.script->probes.back(), sameButton ? 1 : 2);
        EXPECT_EQ(f.script->probes.size(), 7u);
    }
}

TEST(Buttons, FlagSetBeforeAStartIsClearedAndStaysSetWhileRunning) {
    Fixture f;
    ViewController::setSessionErrorFlag();
    f.runner->selectPressed(nullptr);
    EXPECT_FALSE(ViewController::sessionErrorFlag());
    f.ticks(1);
    ViewController::setSessionErrorFlag();
    f.ticks(3);
    EXPECT_TRUE(ViewController::sessionErrorFlag());
}
