/*
 * Drives one test mode at a time from a repeating timer. A tick runs the mode's probe, which
 * leaves its outcome in a member; the tick then clamps the score, builds the record from that
 * outcome and the link read, and redraws the status. The link is read at most once a tick, usually
 * from inside the probe's wait, and is held until the tick's end. The order within a tick matters,
 * because later steps use and then clear what earlier ones left.
 */
#include "runner/TestRunner.h"

#include "base/Elapsed.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "model/ScoreWindow.h"

#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

} // namespace

TestRunner::TestRunner(std::shared_ptr<TimerScheduler> timers, ProbeTable probes,
                       std::shared_ptr<RouteSource> routes, Controller controller)
    : probes_(std::move(probes)), routes_(std::move(routes)), controller_(std::move(controller)),
      testMode_(ProbeModes::none), timers_(std::move(timers)), pid_(getpid()) {}

// No score is shown for the ticks before firstScoredTick, though successes_ is already counting
// underneath.
std::optional<int32_t> TestRunner::shownScore() const {
    if (attempts_ < ScoreWindow::firstScoredTick) {
        return std::nullopt;
    }
    return successes_;
}

// The returned reference is to the cached mode_, so a later call with another mode or host
// overwrites what it refers to.
const RunStatus::Mode& TestRunner::mode(const std::string& host) {
    if (mode_.number != testMode_ || mode_.host != host) {
        mode_ = ProbeModes::of(testMode_, host);
    }
    return mode_;
}

void TestRunner::showStatus() {
    std::string host = controller_.host();
    status_.update(mode(host), attempts_, shownScore(), statistics_);
    if (testMode_ == ProbeModes::none) {
        status_.guide = ProbeModes::all(host);
    }
    linkWatch_.describe(status_, SteadyClock::now());
    view()->showStatus(status_);
}

// Called again and again during a wait. The time runs from the tick's start, not from the current
// wait, so a probe that waits several times shows one growing figure.
void TestRunner::showWaiting() {
    double ms = Elapsed::millisecondsSince(tickStart_);
    if (ms >= RunStatus::progressShownAfterMs) {
        view()->showWaiting(RunStatus::waiting(mode(controller_.host()), ms));
    }
}

// The function returned holds this, so it must not be called after the runner is gone.
PollFunction TestRunner::probeWait() {
    return [this](pollfd* fds, nfds_t count, int timeoutMs) {
        // The link is read while the peer works on what was just sent, not after the tick.
        readRoute();
        return view()->wait(fds, count, timeoutMs, [this] { showWaiting(); });
    };
}

void TestRunner::readRoute() {
    // A flag of its own is needed because an empty link_ is also a valid reading: without it, a
    // host with no route would be looked up again at each wait.
    if (!linkRead_) {
        linkRead_ = true;
        link_ = routes_->link(controller_.host());
    }
}

void TestRunner::observeLink() {
    readRoute(); // a tick that never waited
    linkWatch_.observe(link_, std::chrono::system_clock::now(), SteadyClock::now());
    // Cleared for the next tick, which would otherwise reuse this tick's link.
    linkRead_ = false;
    link_.reset();
}

void TestRunner::startTimerForTestMode(int32_t mode) {
    // The old timer must stop first, or both would call onTick and the attempts would count twice
    // as fast.
    if (timer_) {
        timer_->invalidate();
    }
    testMode_ = mode;
    routes_->start();
    timer_ =
        timers_->scheduledTimerWithTimeInterval(TickStatistics::tickInterval, [this] { onTick(); });
    attempts_ = 0;
    successes_ = 0;
    statistics_ = TickStatistics();
    // A restart in the same mode also gets a new id, so the report, which groups by id, keeps the
    // two runs apart.
    run_ = TickRecord::newRun();
    if (observer_) {
        observer_->modeStarted(ProbeModes::recordName(mode));
    }
    view()->setBackgroundColor(HealthColor::White);
    showStatus();
}

// Leaves the counters and statistics of the ended run readable; the next start clears them.
void TestRunner::stop() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    testMode_ = ProbeModes::none;
    if (observer_) {
        observer_->modeStarted(ProbeModes::recordName(testMode_));
    }
    view()->setBackgroundColor(HealthColor::White);
}

void TestRunner::probe(int32_t mode) {
    auto probe = probes_.find(mode);
    if (probe == probes_.end()) {
        return;
    }
    ProbeOutcome outcome = probe->second(controller_.host(), probeWait());
    // Moves the score one step up or down, unclamped: three ok and two failed probes from zero
    // give 3 - 2 = 1. The clamp is left to onTick.
    successes_ += outcome.ok ? 1 : -1;
    outcome_ = std::move(outcome);
}

void TestRunner::onTick() {
    attempts_ += 1;
    // The wall clock dates the record; the duration comes from the steady clock, so setting the
    // system time during a probe does not distort it.
    auto startedAt = clock_();
    tickStart_ = SteadyClock::now();
    // A mode without a probe sets no outcome, so one left from an earlier tick would be recorded
    // again.
    outcome_.reset();
    probe(testMode_);
    double ms = Elapsed::millisecondsSince(tickStart_);
    SystemLog::log("Attempts: %d", attempts_);
    if (attempts_ >= ScoreWindow::firstScoredTick) {
        successes_ = ScoreWindow::clamp(successes_);
        SystemLog::log("Successes: %d", successes_);
        view()->setBackgroundColor(ScoreWindow::colorFor(successes_));
    }
    // Must come before observeLink, which clears the link that the record takes its interface and
    // source from.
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
    tick.pid = pid_;
    tick.mode = std::string(mode);
    tick.host = controller_.host();
    tick.attempt = attempts_;
    tick.score = shownScore();
    // To the microsecond, as the record line keeps it: every reader sees the same number.
    tick.ms = TextFormat::rounded(ms, 3);
    // outcome_ still has a value after this but its contents are moved out, so the code below
    // reads tick.outcome.
    tick.outcome = std::move(*outcome_);
    // The link and address the tick's packets left by, in every mode; a probe that read the
    // route itself (reachability) keeps its own reading.
    readRoute();
    if (link_ && !tick.outcome.interface) {
        tick.outcome.interface = link_->interface;
        if (!link_->source.empty()) {
            tick.outcome.source = link_->source;
        }
    }
    // Failed ticks alone get a next step. A failure without a class counts as Other, and an
    // unknown link, hop or stage is passed as an empty string.
    if (!tick.outcome.ok) {
        tick.next = NextStep::text(
            tick.outcome.failure.value_or(FailureClass::Other),
            NextStep::of(tick.mode, tick.host, link_ ? link_->interface : std::string(),
                         link_ ? link_->source : std::string(), tick.outcome.hop.value_or(""),
                         tick.outcome.stage.value_or("")));
    }
    if (observer_) {
        observer_->observe(tick);
    }
    if (recordFile_) {
        append(tick);
    }
    // Last, so that the statistics keep the record itself rather than a copy.
    statistics_.add(std::move(tick));
}

void TestRunner::append(const TickRecord& tick) {
    RecordFile::Appended appended = recordFile_->append(tick);
    // Files removed during the append are named whatever its result was.
    sayRemoved(recordFile_->removed());
    // AtCap and StillNotRegular stay silent because they can recur each tick; ReachedCap and
    // NotRegular do the logging.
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
        // The flag outlasts a change of mode, so a lasting failure does not log a line every
        // second.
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

// Uses recordFile_ unchecked when there are names, so callers must have a record file set.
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
