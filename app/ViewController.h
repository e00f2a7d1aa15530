#pragma once

#include "model/ProbeModes.h"
#include "model/RunStatus.h"
#include "model/TickRecord.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"
#include "runner/ScreenController.h"
#include "runner/TestRunner.h"
#include "runner/TickObserver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TorvoPGSessionDelegate;

// The one screen: three buttons start a test mode that probes the test host once a second,
// and from the fifth tick on the background shows the running score, kept between 0 and 5.
// The runner (runner/) keeps the tick, the score and the records; each probe (probes/) tests
// the host; this is their face, with the names the buttons and the probes have always had.
class ViewController : public ScreenController {
  public:
    enum TestMode : int32_t {
        TestModeNone = ProbeModes::none,
        TestModeHttpGet = ProbeModes::httpGet,
        TestModeReachability = ProbeModes::reachability,
        TestModeSelect = ProbeModes::select,
    };

    // probes: the probe of each mode, the real ones (standardProbes) unless given; routes: where
    // the link of each tick is read, the kernel's route unless given.
    ViewController(std::string nibName, std::shared_ptr<TimerScheduler> timers,
                   std::optional<ProbeTable> probes = std::nullopt,
                   std::shared_ptr<RouteSource> routes = nullptr);

    // The idle status: which keys start a mode.
    void viewDidLoad() override { runner_.showStatus(); }

    void httpGetPressed(Sender sender);
    void reachabilityPressed(Sender sender);
    void selectPressed(Sender sender);
    // Stops the mode run and walks the diagnosis ladder once, showing it as it goes; it stays
    // on the panel until a mode starts.
    void diagnosePressed(Sender sender);

    // Starts, or restarts, testing in mode; any value is accepted, and one without a probe
    // ticks with no probe.
    void startTimerForTestMode(int32_t mode);
    void onTick() { runner_.onTick(); }
    // The probes: each tests the test host once and scores the tick +1 or -1.
    void onTick_httpGet() { runner_.probe(TestModeHttpGet); }
    void onTick_reachability() { runner_.probe(TestModeReachability); }
    void onTick_select() { runner_.probe(TestModeSelect); }
    // The real probe of each mode: HttpProbe, ReachabilityProbe, SelectProbe, the select ticks'
    // sessions reporting to the session delegate.
    ProbeTable standardProbes();

    virtual std::string getHostname() const;
    static void setSessionErrorFlag();
    static bool sessionErrorFlag();
    // The application delegate, which every select tick's session reports its failures to.
    void setSessionDelegate(std::weak_ptr<TorvoPGSessionDelegate> delegate) {
        sessionDelegate_ = std::move(delegate);
    }

    int32_t testMode() const { return runner_.testMode(); }
    int32_t attempts() const { return runner_.attempts(); }
    int32_t successes() const { return runner_.successes(); }

    // The statistics of the current mode run, and where each tick's record is appended (none:
    // records are kept in the statistics only).
    const TickStatistics& statistics() const { return runner_.statistics(); }
    void setRecordFile(std::shared_ptr<RecordFile> file) { runner_.setRecordFile(std::move(file)); }
    // Removes the day files grown too old by the wall clock now, as at start, and says which.
    void removeOldRecords() { runner_.removeOldRecords(); }
    // Where each tick is counted for /metrics; none: nowhere.
    void setMetrics(std::shared_ptr<TickObserver> metrics) {
        runner_.setObserver(std::move(metrics));
    }
    // The wall clock that dates each tick, and so picks its day file; the system's by default.
    using WallClock = TestRunner::WallClock;
    void setClock(WallClock clock) { runner_.setClock(std::move(clock)); }
    // The name of a mode in the records: "http", "reachability", "select"; empty for others.
    static std::string modeName(int32_t mode);
    // The mode a record name stands for; none for any other text.
    static std::optional<int32_t> modeNamed(std::string_view name);
    // What a mode's probe is called and where it goes; empty for a mode without a probe.
    RunStatus::Mode modeDescription(int32_t mode) const;

    std::shared_ptr<View> mainView() const { return mainView_; }
    void setMainView(std::shared_ptr<View> view) { mainView_ = std::move(view); }

  protected:
    Actions nibActions() override;

  private:
    std::shared_ptr<View> mainView_;
    std::weak_ptr<TorvoPGSessionDelegate> sessionDelegate_;
    TestRunner runner_;
};
