#include "ViewController.h"

#include "DatabaseTarget.h"
#include "DiagnosisRunner.h"
#include "ProbeModes.h"
#include "ScoreWindow.h"

#include <chrono>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

bool sessionErrorFlagValue = false;

platform::Color viewColor(HealthColor color) {
    switch (color) {
    case HealthColor::Green:
        return platform::Color::Green;
    case HealthColor::Yellow:
        return platform::Color::Yellow;
    case HealthColor::Orange:
        return platform::Color::Orange;
    case HealthColor::Red:
        break;
    }
    return platform::Color::Red;
}

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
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
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    testMode_ = TestModeNone;
    if (metrics_) {
        metrics_->modeStarted(modeName(testMode_));
    }
    view()->setBackgroundColor(platform::Color::White);
    auto show = [this](const DiagnosisLadder& ladder) { view()->showStatus(ladder.panel()); };
    show(DiagnosisLadder(getHostname()));
    DiagnosisRunner::run(getHostname(), platform::WindowServingWait::serving({}), show);
    // A key pressed while the layers waited is handled now, as after a tick.
    platform::WindowServingWait::releaseDeferredInput();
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

std::optional<int32_t> ViewController::shownScore() const {
    if (attempts_ < ScoreWindow::firstScoredTick) {
        return std::nullopt;
    }
    return successes_;
}

void ViewController::showStatus() {
    PanelStatus status =
        PanelStatus::of(modeDescription(testMode_), attempts_, shownScore(), statistics_);
    if (testMode_ == TestModeNone) {
        status.guide = ProbeModes::all(getHostname());
    }
    linkWatch_.describe(status, SteadyClock::now());
    view()->showStatus(status);
}

void ViewController::showWaiting() {
    double ms = millisecondsSince(tickStart_);
    if (ms >= PanelStatus::progressShownAfterMs) {
        view()->showWaiting(PanelStatus::waiting(modeDescription(testMode_), ms));
    }
}

PollFunction ViewController::waitServingWindow() {
    return [this](pollfd* fds, nfds_t count, int timeoutMs) {
        // The link is read while the peer works on what was just sent, not after the tick.
        readRoute();
        return platform::WindowServingWait::poll(fds, count, timeoutMs, [this] { showWaiting(); });
    };
}

void ViewController::readRoute() {
    if (!route_ && testMode_ != TestModeReachability) {
        // The route the probe's packets take, read as the reachability probe reads it.
        route_ = platform::ReachabilityFlags::readRoute(getHostname());
    }
}

void ViewController::observeLink() {
    readRoute(); // a tick that never waited
    std::optional<LinkWatch::Link> link;
    if (route_ && route_->flags && !route_->interface.empty()) {
        link = LinkWatch::Link{route_->interface, route_->source,
                               (*route_->flags & platform::ReachabilityFlags::IsWWAN) != 0};
    }
    linkWatch_.observe(std::move(link), std::chrono::system_clock::now(), SteadyClock::now());
    route_.reset();
}

void ViewController::startTimerForTestMode(int32_t mode) {
    if (timer_) {
        timer_->invalidate();
    }
    testMode_ = mode;
    timer_ = timers_->scheduledTimerWithTimeInterval(1.0, [this] { onTick(); });
    attempts_ = 0;
    successes_ = 0;
    statistics_ = TickStatistics();
    run_ = TickRecord::newRun();
    sessionErrorFlagValue = false;
    if (metrics_) {
        metrics_->modeStarted(modeName(mode));
    }
    view()->setBackgroundColor(platform::Color::White);
    showStatus();
}

void ViewController::scoreProbe(ProbeOutcome outcome) {
    successes_ += outcome.ok ? 1 : -1;
    outcome_ = std::move(outcome);
}

void ViewController::onTick() {
    attempts_ += 1;
    auto startedAt = clock_();
    tickStart_ = SteadyClock::now();
    outcome_.reset();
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
    double ms = millisecondsSince(tickStart_);
    SystemLog::log("Attempts: %d", attempts_);
    if (attempts_ >= ScoreWindow::firstScoredTick) {
        successes_ = ScoreWindow::clamp(successes_);
        SystemLog::log("Successes: %d", successes_);
        view()->setBackgroundColor(viewColor(ScoreWindow::colorFor(successes_)));
    }
    record(startedAt, ms);
    observeLink();
    showStatus();
}

void ViewController::record(std::chrono::system_clock::time_point start, double ms) {
    std::string mode = modeName(testMode_);
    if (!outcome_ || mode.empty()) {
        return; // no probe reported on this tick
    }
    TickRecord tick;
    tick.time = start;
    tick.steadyTime = tickStart_;
    tick.run = run_;
    tick.pid = getpid();
    tick.mode = std::move(mode);
    tick.host = getHostname();
    tick.attempt = attempts_;
    tick.score = shownScore();
    tick.ms = ms;
    tick.outcome = std::move(*outcome_);
    statistics_.add(tick);
    if (metrics_) {
        metrics_->observe(tick);
    }
    if (!recordFile_) {
        return;
    }
    RecordFile::Appended appended = recordFile_->append(tick);
    sayRemoved(recordFile_->removed());
    switch (appended) {
    case RecordFile::Appended::Written:
    case RecordFile::Appended::AtCap:
    case RecordFile::Appended::StillNotRegular:
        break;
    case RecordFile::Appended::RemadeFile:
        SystemLog::log("The tick record file %s was removed while in use; it is made again and "
                       "the records go on",
                       recordFile_->path().c_str());
        break;
    case RecordFile::Appended::RemadeFolder:
        SystemLog::log("The tick record folder %s was removed while in use; it is made again "
                       "and the records go on",
                       recordFile_->folder().c_str());
        break;
    case RecordFile::Appended::ReachedCap:
        SystemLog::log("The tick record file %s reached %lld MiB; the probes go on, records resume "
                       "with the next UTC day",
                       recordFile_->path().c_str(),
                       static_cast<long long>(RecordFile::longestFile >> 20));
        break;
    case RecordFile::Appended::NotRegular:
        SystemLog::log("The tick record file %s, not a regular file: nothing is written to it; the "
                       "probes go on, records resume when it is gone or with the next UTC day",
                       recordFile_->error().c_str());
        break;
    case RecordFile::Appended::Failed:
        if (!recordFileFailed_) {
            recordFileFailed_ = true;
            SystemLog::log("Cannot write the tick records (%s); the probes go on without them",
                           recordFile_->error().c_str());
        }
        break;
    }
}

void ViewController::removeOldRecords() {
    if (recordFile_) {
        sayRemoved(recordFile_->removeOld(clock_()));
    }
}

void ViewController::sayRemoved(const std::vector<std::string>& names) const {
    if (names.empty()) {
        return;
    }
    std::string list = names.front();
    for (size_t i = 1; i < names.size(); ++i) {
        list += ", " + names[i];
    }
    SystemLog::log("Removed the tick record files older than %d days in %s: %s",
                   RecordFile::keptDays, recordFile_->folder().c_str(), list.c_str());
}

void ViewController::onTick_httpGet() {
    std::string url = TextFormat::format("http://%s", getHostname().c_str());
    platform::URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 ProbeModes::httpLimitSeconds);
    request.setHTTPMethod("GET");
    std::optional<platform::URLConnection::HTTPURLResponse> response;
    Text error;
    platform::URLConnection::Transfer transfer;
    platform::URLConnection::sendSynchronousRequestReturningResponseError(
        request, response, error, &transfer, waitServingWindow());
    if (error) {
        SystemLog::log("%s", error->c_str());
    }
    long status = response ? response->statusCode : 0;
    ProbeOutcome outcome = ProbeOutcome::success();
    if (error) {
        outcome = ProbeOutcome::failed(transfer.failure.value_or(FailureClass::Other), error);
    } else if (status != 200) {
        outcome =
            ProbeOutcome::failed(FailureClass::HttpStatus, TextFormat::format("HTTP %ld", status));
    }
    outcome.phases = std::move(transfer.phases);
    scoreProbe(std::move(outcome));
}

void ViewController::onTick_reachability() {
    auto start = SteadyClock::now();
    auto monitor = platform::ReachabilityMonitor::reachabilityWithHostName(getHostname());
    auto status = monitor ? monitor->currentReachabilityStatus()
                          : platform::ReachabilityMonitor::NetworkStatus::NotReachable;
    double routeMs = millisecondsSince(start);
    ProbeOutcome outcome = ProbeOutcome::success();
    if (monitor) {
        route_ = monitor->lastRoute();
        outcome = monitor->outcome(status);
    } else {
        outcome = ProbeOutcome::failed(FailureClass::Dns, "Host name cannot be looked up");
    }
    outcome.phases = {{"route", routeMs}};
    if (status != platform::ReachabilityMonitor::NetworkStatus::NotReachable) {
        scoreProbe(std::move(outcome));
        return;
    }
    Text text;
    if (monitor) {
        // The words of the reading that scored the tick: a link that came up since cannot make
        // a tick scored -1 say "WiFi".
        text = platform::ReachabilityMonitor::reachabilityString(status);
    }
    SystemLog::log("%s", TextFormat::object(text));
    scoreProbe(std::move(outcome));
}

void ViewController::onTick_select() {
    auto session = std::make_shared<TorvoPGSession>(DatabaseTarget::settings(getHostname()));
    session->setPollFunction(waitServingWindow());
    session->setDelegate(std::dynamic_pointer_cast<TorvoPGSessionDelegate>(
        platform::Application::sharedApplication().delegate()));
    auto start = SteadyClock::now();
    if (!session->connect()) {
        SystemLog::log("%s", TextFormat::object(session->connectionError()));
        Text detail = session->connectionError();
        if (session->lastFailure() == TorvoPGSession::Failure::NoPassword) {
            detail = detail.value_or("") + "No database password is set: TORVO_PG_PASSWORD is "
                                           "unset or empty, and neither PGPASSWORD nor "
                                           "~/.pgpass gave one.";
        }
        ProbeOutcome outcome = ProbeOutcome::failed(
            DatabaseTarget::failureClass(session->lastFailure()), std::move(detail));
        outcome.phases = {{"connect", millisecondsSince(start)}};
        scoreProbe(std::move(outcome));
        return;
    }
    double connectMs = millisecondsSince(start);
    start = SteadyClock::now();
    std::shared_ptr<TorvoPGResult> answer = session->execute("SELECT 1");
    double queryMs = millisecondsSince(start);
    start = SteadyClock::now();
    session->disconnect();
    double closeMs = millisecondsSince(start);
    ProbeOutcome outcome = ProbeOutcome::success();
    switch (session->lastFailure()) {
    case TorvoPGSession::Failure::None:
        // A healthy server answers with one row holding 1; anything else is not that.
        if (session->lastResultCount() > 1) {
            outcome = ProbeOutcome::failed(
                FailureClass::Protocol, TextFormat::format("SELECT 1 was answered with %d results",
                                                           session->lastResultCount()));
        } else if (!answer || !answer->holdsOnly("1")) {
            outcome = ProbeOutcome::failed(FailureClass::Protocol,
                                           "SELECT 1 was answered with " +
                                               (answer ? answer->describe() : "no result"));
        } else if (sessionErrorFlagValue) {
            // Set only by a delegate that keeps a failed statement against the whole run.
            outcome = ProbeOutcome::failed(FailureClass::Query,
                                           "A failed statement was reported earlier in this run");
        }
        break;
    case TorvoPGSession::Failure::Query:
        outcome = ProbeOutcome::failed(FailureClass::Query, session->lastStatementError());
        break;
    case TorvoPGSession::Failure::Timeout:
        outcome = ProbeOutcome::failed(FailureClass::Timeout,
                                       TextFormat::format("No answer to SELECT 1 within %g s",
                                                          session->timeLimit().value_or(0)));
        break;
    default:
        outcome = ProbeOutcome::failed(
            DatabaseTarget::failureClass(session->lastFailure()),
            session->connectionError().value_or(
                "Connection lost during SELECT 1; the reset and the retry failed"));
    }
    outcome.phases = {{"connect", connectMs}, {"query", queryMs}, {"close", closeMs}};
    scoreProbe(std::move(outcome));
}
