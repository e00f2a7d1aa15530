#pragma once

#include "LinkWatch.h"
#include "PollFunction.h"
#include "RecordFile.h"
#include "TickObserver.h"
#include "TickRecord.h"
#include "TickStatistics.h"
#include "platform/ReachabilityFlags.h"
#include "platform/TimerScheduler.h"
#include "platform/View.h"
#include "platform/WatchedRoute.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The test runner: one test mode at a time, a tick a second on the timers it is given. It counts
// the attempts, keeps the running score in the score window, folds each tick's record into the
// mode run's statistics, appends it to the record file, tells the observer (the metrics) and
// hands the view the state to draw. What a tick probes is its controller's business: the runner
// asks it for the test host and to run the mode's probe, which reports its outcome through
// score(), once.
class TestRunner {
  public:
    // What the runner asks of the screen controller it runs for, anew each time.
    struct Controller {
        std::function<std::string()> host;
        std::function<std::shared_ptr<platform::View>()> view;
        // Runs the probe of a mode, which scores the tick; a mode without a probe runs nothing.
        std::function<void(int32_t mode)> probe;
    };
    // The wall clock that dates each tick, and so picks its day file.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    TestRunner(std::shared_ptr<platform::TimerScheduler> timers, Controller controller);

    // Starts, or restarts, testing in mode: a new timer, run, counters and statistics, and the
    // view white.
    void startTimerForTestMode(int32_t mode);
    // Ends the mode run, if any: no timer, no mode, the view white.
    void stop();
    // One tick: the attempt, the probe, the log lines, the score window and its colour, the
    // record, the link and the status.
    void onTick();
    // A probe's one change to the running score, with what it tells of its tick.
    void score(ProbeOutcome outcome);
    // What a probe waits through: the view stays served and shows the wait.
    PollFunction probeWait();
    // The status of the mode run to the view; before any mode, what starts one.
    void showStatus();

    int32_t testMode() const { return testMode_; }
    int32_t attempts() const { return attempts_; }
    int32_t successes() const { return successes_; }
    const TickStatistics& statistics() const { return statistics_; }
    // Where each tick's record is appended; none: records are kept in the statistics only.
    void setRecordFile(std::shared_ptr<RecordFile> file) { recordFile_ = std::move(file); }
    // Removes the day files grown too old by the wall clock now, as at start, and says which.
    void removeOldRecords();
    // Who hears of each mode run and tick; none: nobody.
    void setObserver(std::shared_ptr<TickObserver> observer) { observer_ = std::move(observer); }
    // The system's wall clock by default.
    void setClock(WallClock clock) { clock_ = std::move(clock); }

    // The link the tick's route runs over, for the panel's link line: the kernel's route to the
    // test host, read once a tick, while the probe waits on its peer or else when the tick ends.
    // The reachability probe reads the route itself: its reading is taken as it is.
    void takeRoute(platform::ReachabilityFlags::Route route) { route_ = std::move(route); }
    // Where the link of a tick outside the reachability mode is read.
    const platform::WatchedRoute& watchedRoute() const { return watchedRoute_; }

  private:
    std::shared_ptr<platform::View> view() const { return controller_.view(); }
    void record(std::chrono::system_clock::time_point start, double ms);
    void sayRemoved(const std::vector<std::string>& names) const;
    // While a tick waits on the network: what it waits for and for how long, once it has
    // waited long enough to be worth saying.
    void showWaiting();
    // The score after the clamp, from the fifth tick on.
    std::optional<int32_t> shownScore() const;
    // Reads the route of the tick, once, unless its probe reads it.
    void readRoute();
    // Gives the link the tick's route ran over to the link watch.
    void observeLink();

    Controller controller_;
    int32_t testMode_;
    int32_t attempts_ = 0;
    int32_t successes_ = 0;
    std::shared_ptr<platform::RepeatingTimer> timer_;
    std::shared_ptr<platform::TimerScheduler> timers_;
    std::optional<ProbeOutcome> outcome_;
    TickStatistics statistics_;
    std::string run_; // the id of the mode run in its records
    std::shared_ptr<RecordFile> recordFile_;
    std::shared_ptr<TickObserver> observer_;
    bool recordFileFailed_ = false;
    WallClock clock_ = [] { return std::chrono::system_clock::now(); };
    std::chrono::steady_clock::time_point tickStart_;
    std::optional<platform::ReachabilityFlags::Route> route_;
    platform::WatchedRoute watchedRoute_;
    LinkWatch linkWatch_;
};
