#pragma once

#include "base/PollFunction.h"
#include "model/LinkWatch.h"
#include "model/TickRecord.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"
#include "runner/ProbeTable.h"
#include "runner/RouteSource.h"
#include "runner/TickObserver.h"
#include "runner/TimerScheduler.h"
#include "runner/View.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The test runner: one test mode at a time, a tick a second on the timers it is given. Each tick
// runs the mode's probe from the table it is given and scores what the probe tells: it counts
// the attempts, keeps the running score in the score window, folds each tick's record into the
// mode run's statistics, appends it to the record file, tells the observer (the metrics) and
// hands the view the state to draw, with the link the route source reads.
class TestRunner {
  public:
    // What the runner asks of the screen controller it runs for, anew each time.
    struct Controller {
        std::function<std::string()> host;
        std::function<std::shared_ptr<View>()> view;
    };
    // The wall clock that dates each tick, and so picks its day file.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    TestRunner(std::shared_ptr<TimerScheduler> timers, ProbeTable probes,
               std::shared_ptr<RouteSource> routes, Controller controller);

    // Starts, or restarts, testing in mode: a new timer, run, counters and statistics, and the
    // view white.
    void startTimerForTestMode(int32_t mode);
    // Ends the mode run, if any: no timer, no mode, the view white.
    void stop();
    // One tick: the attempt, the probe, the log lines, the score window and its colour, the
    // record, the link and the status.
    void onTick();
    // Runs the probe of mode once and scores it: the probe's one change to the running score,
    // with what it tells of its tick. A mode without a probe runs nothing.
    void probe(int32_t mode);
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

  private:
    std::shared_ptr<View> view() const { return controller_.view(); }
    // What a probe waits through: the view stays served and shows the wait.
    PollFunction probeWait();
    void record(std::chrono::system_clock::time_point start, double ms);
    // Appends the tick's line to the record file and says what went wrong, once.
    void append(const TickRecord& tick);
    void sayRemoved(const std::vector<std::string>& names) const;
    // While a tick waits on the network: what it waits for and for how long, once it has
    // waited long enough to be worth saying.
    void showWaiting();
    // The mode being tested, at host: made again only when either changes.
    const RunStatus::Mode& mode(const std::string& host);
    // The score after the clamp, from the fifth tick on.
    std::optional<int32_t> shownScore() const;
    // Reads the link of the tick, once: while the probe waits on its peer, or else when the tick
    // ends.
    void readRoute();
    // Gives the link the tick's route ran over to the link watch.
    void observeLink();

    ProbeTable probes_;
    std::shared_ptr<RouteSource> routes_;
    Controller controller_;
    int32_t testMode_;
    int32_t attempts_ = 0;
    int32_t successes_ = 0;
    std::shared_ptr<RepeatingTimer> timer_;
    std::shared_ptr<TimerScheduler> timers_;
    long pid_; // the process the runner ticks in, asked once
    std::optional<ProbeOutcome> outcome_;
    TickStatistics statistics_;
    std::string run_; // the id of the mode run in its records
    std::shared_ptr<RecordFile> recordFile_;
    std::shared_ptr<TickObserver> observer_;
    bool recordFileFailed_ = false;
    WallClock clock_ = [] { return std::chrono::system_clock::now(); };
    std::chrono::steady_clock::time_point tickStart_;
    bool linkRead_ = false;               // this tick's link was read
    std::optional<LinkWatch::Link> link_; // what was read: none without a usable route
    LinkWatch linkWatch_;
    RunStatus::Mode mode_;
    RunStatus status_; // the last one shown, kept for its memory
};
