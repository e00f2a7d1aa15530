#include "TestRunner.h"

#include "Elapsed.h"
#include "NextStep.h"
#include "ProbeModes.h"
#include "ScoreWindow.h"
#include "SystemLog.h"
#include "TextFormat.h"

#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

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

} // namespace

TestRunner::TestRunner(std::shared_ptr<platform::TimerScheduler> timers, Controller controller)
    : controller_(std::move(controller)), testMode_(ProbeModes::none), timers_(std::move(timers)) {}

std::optional<int32_t> TestRunner::shownScore() const {
    if (attempts_ < ScoreWindow::firstScoredTick) {
        return std::nullopt;
    }
    return successes_;
}

void TestRunner::showStatus() {
    std::string host = controller_.host();
    PanelStatus status =
        PanelStatus::of(ProbeModes::of(testMode_, host), attempts_, shownScore(), statistics_);
    if (testMode_ == ProbeModes::none) {
        status.guide = ProbeModes::all(host);
    }
    linkWatch_.describe(status, SteadyClock::now());
    view()->showStatus(status);
}

void TestRunner::showWaiting() {
    double ms = Elapsed::millisecondsSince(tickStart_);
    if (ms >= PanelStatus::progressShownAfterMs) {
        view()->showWaiting(
            PanelStatus::waiting(ProbeModes::of(testMode_, controller_.host()), ms));
    }
}

PollFunction TestRunner::probeWait() {
    return [this](pollfd* fds, nfds_t count, int timeoutMs) {
        // The link is read while the peer works on what was just sent, not after the tick.
        readRoute();
        return view()->wait(fds, count, timeoutMs, [this] { showWaiting(); });
    };
}

void TestRunner::readRoute() {
    if (!route_ && testMode_ != ProbeModes::reachability) {
        // The route the probe's packets take, read as the reachability probe reads it, but
        // from the kernel only when something changed since the last tick.
        route_ = watchedRoute_.route(controller_.host());
    }
}

void TestRunner::observeLink() {
    readRoute(); // a tick that never waited
    std::optional<LinkWatch::Link> link;
    if (route_ && route_->flags && !route_->interface.empty()) {
        link = LinkWatch::Link{route_->interface, route_->source,
                               (*route_->flags & platform::ReachabilityFlags::IsWWAN) != 0};
    }
    linkWatch_.observe(std::move(link), std::chrono::system_clock::now(), SteadyClock::now());
    route_.reset();
}

void TestRunner::startTimerForTestMode(int32_t mode) {
    if (timer_) {
        timer_->invalidate();
    }
    testMode_ = mode;
    watchedRoute_.start();
    timer_ =
        timers_->scheduledTimerWithTimeInterval(TickStatistics::tickInterval, [this] { onTick(); });
    attempts_ = 0;
    successes_ = 0;
    statistics_ = TickStatistics();
    run_ = TickRecord::newRun();
    if (observer_) {
        observer_->modeStarted(ProbeModes::recordName(mode));
    }
    view()->setBackgroundColor(platform::Color::White);
    showStatus();
}

void TestRunner::stop() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    testMode_ = ProbeModes::none;
    if (observer_) {
        observer_->modeStarted(ProbeModes::recordName(testMode_));
    }
    view()->setBackgroundColor(platform::Color::White);
}

void TestRunner::score(ProbeOutcome outcome) {
    successes_ += outcome.ok ? 1 : -1;
    outcome_ = std::move(outcome);
}

void TestRunner::onTick() {
    attempts_ += 1;
    auto startedAt = clock_();
    tickStart_ = SteadyClock::now();
    outcome_.reset();
    controller_.probe(testMode_);
    double ms = Elapsed::millisecondsSince(tickStart_);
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

void TestRunner::record(std::chrono::system_clock::time_point start, double ms) {
    std::string_view mode = ProbeModes::recordName(testMode_);
    if (!outcome_ || mode.empty()) {
        return; // no probe reported on this tick
    }
    TickRecord tick;
    tick.time = start;
    tick.steadyTime = tickStart_;
    tick.run = run_;
    tick.pid = getpid();
    tick.mode = std::string(mode);
    tick.host = controller_.host();
    tick.attempt = attempts_;
    tick.score = shownScore();
    // To the microsecond, as the record line keeps it: every reader sees the same number.
    tick.ms = TextFormat::rounded(ms, 3);
    tick.outcome = std::move(*outcome_);
    if (!tick.outcome.ok) {
        readRoute(); // the link and address the tick's packets left by
        tick.next = NextStep::text(tick.outcome.failure.value_or(FailureClass::Other),
                                   NextStep::of(tick.mode, tick.host,
                                                route_ ? route_->interface : std::string(),
                                                route_ ? route_->source : std::string()));
    }
    statistics_.add(tick);
    if (observer_) {
        observer_->observe(tick);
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

void TestRunner::removeOldRecords() {
    if (recordFile_) {
        sayRemoved(recordFile_->removeOld(clock_()));
    }
}

void TestRunner::sayRemoved(const std::vector<std::string>& names) const {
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
