#pragma once

#include "PanelStatus.h"
#include "ProbeModes.h"
#include "RecordFile.h"
#include "TickObserver.h"
#include "TickRecord.h"
#include "TickStatistics.h"
#include "platform/platform.h"
#include "runner/TestRunner.h"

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
class ViewController : public platform::ViewControllerBase {
  public:
    enum TestMode : int32_t {
        TestModeNone = ProbeModes::none,
        TestModeHttpGet = ProbeModes::httpGet,
        TestModeReachability = ProbeModes::reachability,
        TestModeSelect = ProbeModes::select,
    };

    ViewController(std::string nibName, std::shared_ptr<platform::TimerScheduler> timers);

    // The idle status: which keys start a mode.
    void viewDidLoad() override { runner_.showStatus(); }

    void httpGetPressed(platform::Sender sender);
    void reachabilityPressed(platform::Sender sender);
    void selectPressed(platform::Sender sender);
    // Stops the mode run and walks the diagnosis ladder once, showing it as it goes; it stays
    // on the panel until a mode starts.
    void diagnosePressed(platform::Sender sender);

    // Starts, or restarts, testing in mode; any value is accepted, and one without a probe
    // ticks with no probe.
    void startTimerForTestMode(int32_t mode);
    void onTick() { runner_.onTick(); }
    // The probes: each tests the test host once and scores the tick +1 or -1.
    virtual void onTick_httpGet();
    virtual void onTick_reachability();
    virtual void onTick_select();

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
    const platform::WatchedRoute& watchedRoute() const { return runner_.watchedRoute(); }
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
    PanelStatus::Mode modeDescription(int32_t mode) const;

    std::shared_ptr<platform::View> mainView() const { return mainView_; }
    void setMainView(std::shared_ptr<platform::View> view) { mainView_ = std::move(view); }

  protected:
    Actions nibActions() override;
    // A probe's one change to the running score, with what it tells of its tick.
    void scoreProbe(ProbeOutcome outcome) { runner_.score(std::move(outcome)); }

  private:
    // The probe of mode, on the runner's tick; none for a mode without one.
    void sendProbe(int32_t mode);

    std::shared_ptr<platform::View> mainView_;
    std::weak_ptr<TorvoPGSessionDelegate> sessionDelegate_;
    TestRunner runner_;
};
