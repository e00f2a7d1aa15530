#pragma once

#include "LinkWatch.h"
#include "PanelStatus.h"
#include "RecordFile.h"
#include "TickRecord.h"
#include "TickStatistics.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one screen: three buttons start a test mode that probes the test host once a second,
// and from the fifth tick on the background shows the running score, kept between 0 and 5.
class ViewController : public platform::ViewControllerBase {
  public:
    enum TestMode : int32_t {
        TestModeNone = 0,
        TestModeHttpGet = 1,
        TestModeReachability = 2,
        TestModeSelect = 3,
    };

    ViewController(std::string nibName, std::shared_ptr<platform::TimerScheduler> timers);

    // The idle status: which keys start a mode.
    void viewDidLoad() override { showStatus(); }

    void httpGetPressed(platform::Sender sender);
    void reachabilityPressed(platform::Sender sender);
    void selectPressed(platform::Sender sender);
    // Stops the mode run and walks the diagnosis ladder once, showing it as it goes; it stays
    // on the panel until a mode starts.
    void diagnosePressed(platform::Sender sender);

    // Starts, or restarts, testing in mode; any value is accepted, and one without a probe
    // ticks with no probe.
    void startTimerForTestMode(int32_t mode);
    void onTick();
    // The probes: each tests the test host once and scores the tick +1 or -1.
    virtual void onTick_httpGet();
    virtual void onTick_reachability();
    virtual void onTick_select();

    virtual std::string getHostname() const;
    static void setSessionErrorFlag();
    static bool sessionErrorFlag();

    int32_t testMode() const { return testMode_; }
    int32_t attempts() const { return attempts_; }
    int32_t successes() const { return successes_; }

    // The statistics of the current mode run, and where each tick's record is appended (none:
    // records are kept in the statistics only).
    const TickStatistics& statistics() const { return statistics_; }
    void setRecordFile(std::shared_ptr<RecordFile> file) { recordFile_ = std::move(file); }
    // Removes the day files grown too old by the wall clock now, as at start, and says which.
    void removeOldRecords();
    // Where each tick is counted for /metrics; none: nowhere.
    void setMetrics(std::shared_ptr<platform::TickMetrics> metrics) {
        metrics_ = std::move(metrics);
    }
    // The wall clock that dates each tick, and so picks its day file; the system's by default.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    void setClock(WallClock clock) { clock_ = std::move(clock); }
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
    void scoreProbe(ProbeOutcome outcome);

  private:
    void record(std::chrono::system_clock::time_point start, double ms);
    void sayRemoved(const std::vector<std::string>& names) const;
    void showStatus();
    // While a tick waits on the network: what it waits for and for how long, once it has
    // waited long enough to be worth saying.
    void showWaiting();
    // The probes' waits: the window stays served, and shows the wait.
    PollFunction waitServingWindow();
    // Reads the route of the tick once, outside the reachability mode (whose probe reads it).
    void readRoute();
    // Gives the link the tick's route ran over to the panel.
    void observeLink();
    // The score after the clamp, from the fifth tick on.
    std::optional<int32_t> shownScore() const;

    int32_t testMode_ = TestModeNone;
    int32_t attempts_ = 0;
    int32_t successes_ = 0;
    std::shared_ptr<platform::RepeatingTimer> timer_;
    std::shared_ptr<platform::View> mainView_;
    std::shared_ptr<platform::TimerScheduler> timers_;
    std::optional<ProbeOutcome> outcome_;
    TickStatistics statistics_;
    std::string run_; // the id of the mode run in its records
    std::shared_ptr<RecordFile> recordFile_;
    std::shared_ptr<platform::TickMetrics> metrics_;
    bool recordFileFailed_ = false;
    WallClock clock_ = [] { return std::chrono::system_clock::now(); };
    std::chrono::steady_clock::time_point tickStart_;
    std::optional<platform::ReachabilityFlags::Route> route_;
    LinkWatch linkWatch_;
};
