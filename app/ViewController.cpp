#include "app/ViewController.h"

#include "app/KernelRouteSource.h"
#include "diagnosis/DiagnosisRunner.h"
#include "probes/HttpProbe.h"
#include "probes/ReachabilityProbe.h"
#include "probes/SelectProbe.h"

namespace {

bool sessionErrorFlagValue = false;

} // namespace

ViewController::ViewController(std::string nibName, std::shared_ptr<TimerScheduler> timers,
                               std::optional<ProbeTable> probes,
                               std::shared_ptr<RouteSource> routes)
    : ScreenController(std::move(nibName)),
      runner_(std::move(timers), probes ? std::move(*probes) : standardProbes(),
              routes ? std::move(routes) : std::make_shared<KernelRouteSource>(),
              {[this] { return getHostname(); }, [this] { return view(); }}) {}

ProbeTable ViewController::standardProbes() {
    return {
        {TestModeHttpGet, HttpProbe::probe},
        {TestModeReachability, [](const std::string& host,
                                  const PollFunction&) { return ReachabilityProbe::probe(host); }},
        {TestModeSelect,
         [this](const std::string& host, const PollFunction& wait) {
             return SelectProbe::probe(host, wait, sessionDelegate_.lock(),
                                       [] { return sessionErrorFlagValue; });
         }},
    };
}

ViewController::Actions ViewController::nibActions() {
    return {
        {"httpGetPressed", [this] { httpGetPressed(nullptr); }},
        {"reachabilityPressed", [this] { reachabilityPressed(nullptr); }},
        {"selectPressed", [this] { selectPressed(nullptr); }},
        {"diagnosePressed", [this] { diagnosePressed(nullptr); }},
    };
}

void ViewController::httpGetPressed(Sender) {
    startTimerForTestMode(TestModeHttpGet);
}

void ViewController::reachabilityPressed(Sender) {
    startTimerForTestMode(TestModeReachability);
}

void ViewController::selectPressed(Sender) {
    startTimerForTestMode(TestModeSelect);
}

void ViewController::diagnosePressed(Sender) {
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

RunStatus::Mode ViewController::modeDescription(int32_t mode) const {
    return ProbeModes::of(mode, getHostname());
}

void ViewController::startTimerForTestMode(int32_t mode) {
    sessionErrorFlagValue = false;
    runner_.startTimerForTestMode(mode);
}
