#include "ViewController.h"

#include "DiagnosisRunner.h"
#include "probes/HttpProbe.h"
#include "probes/ReachabilityProbe.h"
#include "probes/SelectProbe.h"

namespace {

bool sessionErrorFlagValue = false;

} // namespace

ViewController::ViewController(std::string nibName,
                               std::shared_ptr<platform::TimerScheduler> timers)
    : ViewControllerBase(std::move(nibName)),
      runner_(std::move(timers), {[this] { return getHostname(); }, [this] { return view(); },
                                  [this](int32_t mode) { sendProbe(mode); }}) {}

ViewController::Actions ViewController::nibActions() {
    return {
        {"httpGetPressed", [this] { httpGetPressed(nullptr); }},
        {"reachabilityPressed", [this] { reachabilityPressed(nullptr); }},
        {"selectPressed", [this] { selectPressed(nullptr); }},
        {"diagnosePressed", [this] { diagnosePressed(nullptr); }},
    };
}

void ViewController::httpGetPressed(platform::Sender) {
    startTimerForTestMode(TestModeHttpGet);
}

void ViewController::reachabilityPressed(platform::Sender) {
    startTimerForTestMode(TestModeReachability);
}

void ViewController::selectPressed(platform::Sender) {
    startTimerForTestMode(TestModeSelect);
}

void ViewController::diagnosePressed(platform::Sender) {
    runner_.stop();
    auto show = [this](const DiagnosisLadder& ladder) { view()->showStatus(ladder.panel()); };
    show(DiagnosisLadder(getHostname()));
    DiagnosisRunner::run(
        getHostname(),
        [this](pollfd* fds, nfds_t count, int timeoutMs) {
            return view()->wait(fds, count, timeoutMs, {});
        },
        show);
}

void ViewController::setSessionErrorFlag() {
    sessionErrorFlagValue = true;
}

bool ViewController::sessionErrorFlag() {
    return sessionErrorFlagValue;
}

std::string ViewController::getHostname() const {
    return NETCHECK_TEST_HOST;
}

// The test modes are numbered as their keys are, which is how ProbeModes counts them.
std::string ViewController::modeName(int32_t mode) {
    return std::string(ProbeModes::recordName(mode));
}

std::optional<int32_t> ViewController::modeNamed(std::string_view name) {
    return ProbeModes::numberNamed(name);
}

PanelStatus::Mode ViewController::modeDescription(int32_t mode) const {
    return ProbeModes::of(mode, getHostname());
}

void ViewController::startTimerForTestMode(int32_t mode) {
    sessionErrorFlagValue = false;
    runner_.startTimerForTestMode(mode);
}

void ViewController::sendProbe(int32_t mode) {
    switch (mode) {
    case TestModeSelect:
        onTick_select();
        break;
    case TestModeReachability:
        onTick_reachability();
        break;
    case TestModeHttpGet:
        onTick_httpGet();
        break;
    default:
        break;
    }
}

void ViewController::onTick_httpGet() {
    scoreProbe(HttpProbe::probe(getHostname(), runner_.probeWait()));
}

void ViewController::onTick_reachability() {
    ReachabilityProbe::Reading reading = ReachabilityProbe::probe(getHostname());
    if (reading.route) {
        runner_.takeRoute(std::move(*reading.route));
    }
    scoreProbe(std::move(reading.outcome));
}

void ViewController::onTick_select() {
    scoreProbe(SelectProbe::probe(getHostname(), runner_.probeWait(), sessionDelegate_.lock(),
                                  [] { return sessionErrorFlagValue; }));
}
