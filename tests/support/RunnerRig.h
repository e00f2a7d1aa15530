#pragma once

#include "FixedRouteSource.h"
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "runner/ProbeTable.h"
#include "runner/TestRunner.h"

#include <memory>
#include <string>

// A test runner over the probe table the test gives, on timers the test fires, showing what it
// draws to a recording view (or to the view the test puts in its place), reading its links from
// a fixed route source, testing the host the test names.
class RunnerRig {
  public:
    explicit RunnerRig(ProbeTable probes, std::string testHost = "127.0.0.1")
        : host(std::move(testHost)), runner(timers, std::move(probes), routes,
                                            {[this] { return host; }, [this] { return shown; }}) {}
    RunnerRig(const RunnerRig&) = delete;
    RunnerRig& operator=(const RunnerRig&) = delete;

    // Fires the runner's timer n times: n ticks of the mode run.
    void ticks(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            timers->fire();
        }
    }

    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<View> shown = view; // what the runner draws to
    std::shared_ptr<FixedRouteSource> routes = std::make_shared<FixedRouteSource>();
    std::string host;
    TestRunner runner;
};
