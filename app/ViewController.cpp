#include "ViewController.h"

#include "PGEnvironmentGuard.h"
#include "TorvoPGConnectionSettings.h"
#include "TorvoPGSession.h"

namespace {

bool sessionErrorFlagValue = false;

platform::Color healthColor(int32_t score) {
    if (score == 5) {
        return platform::Color::Green;
    }
    if (score >= 3) {
        return platform::Color::Yellow;
    }
    if (score >= 1) {
        return platform::Color::Orange;
    }
    return platform::Color::Red;
}

} // namespace

ViewController::ViewController(std::string nibName,
                               std::shared_ptr<platform::TimerScheduler> timers)
    : ViewControllerBase(std::move(nibName)), timers_(std::move(timers)) {}

ViewController::Actions ViewController::nibActions() {
    return {
        {"httpGetPressed", [this] { httpGetPressed(nullptr); }},
        {"reachabilityPressed", [this] { reachabilityPressed(nullptr); }},
        {"selectPressed", [this] { selectPressed(nullptr); }},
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

void ViewController::setSessionErrorFlag() {
    sessionErrorFlagValue = true;
}

bool ViewController::sessionErrorFlag() {
    return sessionErrorFlagValue;
}

std::string ViewController::getHostname() const {
    return NETCHECK_TEST_HOST;
}

void ViewController::startTimerForTestMode(int32_t mode) {
    if (timer_) {
        timer_->invalidate();
    }
    testMode_ = mode;
    timer_ = timers_->scheduledTimerWithTimeInterval(1.0, [this] { onTick(); });
    attempts_ = 0;
    successes_ = 0;
    sessionErrorFlagValue = false;
    view()->setBackgroundColor(platform::Color::White);
}

void ViewController::onTick() {
    attempts_ += 1;
    switch (testMode_) {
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
    SystemLog::log("Attempts: %d", attempts_);
    if (attempts_ < 5) {
        return;
    }
    if (successes_ > 5) {
        successes_ = 5;
    } else if (successes_ < 0) {
        successes_ = 0;
    }
    SystemLog::log("Successes: %d", successes_);
    view()->setBackgroundColor(healthColor(successes_));
}

void ViewController::onTick_httpGet() {
    std::string url = TextFormat::format("http://%s", getHostname().c_str());
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 1.0);
    request.setHTTPMethod("GET");
    std::optional<platform::URLConnection::HTTPURLResponse> response;
    Text error;
    platform::URLConnection::sendSynchronousRequestReturningResponseError(request, response, error);
    if (error) {
        SystemLog::log("%s", error->c_str());
    }
    long status = response ? response->statusCode : 0;
    scoreProbe(status == 200);
}

void ViewController::onTick_reachability() {
    auto monitor = platform::ReachabilityMonitor::reachabilityWithHostName(getHostname());
    auto status = monitor ? monitor->currentReachabilityStatus()
                          : platform::ReachabilityMonitor::NetworkStatus::NotReachable;
    if (status != platform::ReachabilityMonitor::NetworkStatus::NotReachable) {
        scoreProbe(true);
        return;
    }
    Text text;
    if (monitor) {
        text = monitor->currentReachabilityString();
    }
    SystemLog::log("%s", TextFormat::object(text));
    scoreProbe(false);
}

void ViewController::onTick_select() {
    auto settings = std::make_shared<TorvoPGConnectionSettings>();
    settings->setHostname(getHostname());
    settings->setPort("9567");
    settings->setDatabase("kbtdata_zel_voting");
    settings->setSslmode("disable");
    settings->setTimeout("2");
    auto session = std::make_shared<TorvoPGSession>(settings);
    session->setDelegate(std::dynamic_pointer_cast<TorvoPGSessionDelegate>(
        platform::Application::sharedApplication().delegate()));
    // The test host alone decides where the probe goes, whatever libpq's variables say.
    PGEnvironmentGuard fixedTarget;
    if (!session->connect()) {
        SystemLog::log("%s", TextFormat::object(session->connectionError()));
        scoreProbe(false);
        return;
    }
    session->execute("SELECT 1");
    session->disconnect();
    scoreProbe(!sessionErrorFlagValue);
}
