/*
 * Turns tick records into Prometheus series that live in one registry. The constructor adds the
 * series that must be there from the start; observe adds the others when a tick first needs them,
 * and replaces those whose labels no longer hold. A mode's slot of raw pointers, found by its
 * place in modeNames, leads straight to its series. The registry owns the series: once one is
 * removed, its pointer is dead and has to be cleared or replaced at once. modeStarted belongs
 * before the ticks of a run, as it clears the scores left from the run before.
 */
#include "metrics/TickMetrics.h"

#include "base/SystemLog.h"
#include "model/ProbeModes.h"

#include <array>
#include <chrono>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace {

constexpr const auto& modeNames = ProbeModes::recordNames;
// Sizes the arrays indexed by a failure class, so Other has to stay the last enumerator: a class
// put after it would index past their end.
constexpr size_t failureClassCount = static_cast<size_t>(FailureClass::Other) + 1;

// A mode's place in modeNames.
std::optional<size_t> modeIndex(std::string_view mode) {
    // numberNamed counts the modes from 1 and array places start at 0: number 1 gives index 0.
    std::optional<int> number = ProbeModes::numberNamed(mode);
    return number ? std::optional<size_t>(*number - 1) : std::nullopt;
}

double seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace

// The families and, per mode, the series a tick touches, found once: a tick updates them
// without building or hashing labels.
struct TickMetrics::Families {
    // First, because members are initialised in the order of declaration and the families below
    // register with it. Register returns a reference into the registry, so those references hold
    // as long as it lives.
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    prometheus::Family<prometheus::Counter>& ticks =
        prometheus::BuildCounter()
            .Name("netcheck_ticks_total")
            .Help("Ticks of each mode, by result: ok or failed")
            .Register(*registry);
    prometheus::Family<prometheus::Counter>& failures =
        prometheus::BuildCounter()
            .Name("netcheck_failures_total")
            .Help("Failed ticks of each mode, by failure class")
            .Register(*registry);
    prometheus::Family<prometheus::Histogram>& durations =
        prometheus::BuildHistogram()
            .Name("netcheck_tick_duration_seconds")
            .Help("The whole duration of every tick")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& phases =
        prometheus::BuildGauge()
            .Name("netcheck_last_phase_duration_seconds")
            .Help("The phases of the last tick of each mode")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& success =
        prometheus::BuildGauge()
            .Name("netcheck_probe_success")
            .Help("1 when the last tick of the mode was ok, else 0")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& score =
        prometheus::BuildGauge()
            .Name("netcheck_score")
            .Help("The running score from 0 to 5, from the fifth tick of a run")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& lastTick =
        prometheus::BuildGauge()
            .Name("netcheck_last_tick_timestamp_seconds")
            .Help("When the last tick of the mode started, in seconds since the epoch")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& active =
        prometheus::BuildGauge()
            .Name("netcheck_active_mode")
            .Help("1 for the mode that runs now, 0 for the others")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& route =
        prometheus::BuildGauge()
            .Name("netcheck_route_info")
            .Help("The interface and source address of the last reachability tick's route")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& nextSteps =
        prometheus::BuildGauge()
            .Name("netcheck_next_step_info")
            .Help("1 for each failure class a mode met, with the next step its last tick named")
            .Register(*registry);
    prometheus::Family<prometheus::Gauge>& build =
        prometheus::BuildGauge()
            .Name("netcheck_build_info")
            .Help("The version and the test host this netcheck was built with")
            .Register(*registry);

    // The series of one mode, none of them owned here; null means that the series is not in the
    // registry. After the constructor ok, failed, duration and active stay set.
    struct Mode {
        prometheus::Counter* ok = nullptr;
        prometheus::Counter* failed = nullptr;
        std::array<prometheus::Counter*, failureClassCount> failures = {};
        // Each class's next step as the last tick of it said it, with the series that holds it.
        std::array<std::pair<std::string, prometheus::Gauge*>, failureClassCount> nextSteps = {};
        prometheus::Histogram* duration = nullptr;
        prometheus::Gauge* success = nullptr;
        prometheus::Gauge* score = nullptr;
        prometheus::Gauge* lastTick = nullptr;
        prometheus::Gauge* active = nullptr;
        std::vector<std::pair<std::string, prometheus::Gauge*>> phases; // the last tick's
    };
    std::array<Mode, modeNames.size()> modes;
    prometheus::Gauge* routeSeries = nullptr;
    std::optional<std::pair<std::string, std::string>> routeLabels; // as the route gave them

    void setPhases(size_t index, const ProbeOutcome& outcome);
    void setNextStep(size_t index, FailureClass failure, const std::string& next);
    void setRoute(const ProbeOutcome& outcome);
};

// Rising order, as the library needs it; it adds the bound for infinity itself. A tick of 30 ms
// counts from the 0.05 bound on, one of 9 s only under infinity.
const std::vector<double>& TickMetrics::durationBuckets() {
    static const std::vector<double> buckets = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05,
                                                0.1,    0.2,   0.5,   1,     2,    4,    8};
    return buckets;
}

TickMetrics::TickMetrics(std::string_view version, std::string_view testHost)
    : families_(std::make_unique<Families>()) {
    // Every mode's tick counters and activity exist from the start, at 0, so that the first
    // tick is an increase a query can see.
    for (size_t i = 0; i < modeNames.size(); ++i) {
        std::string mode(modeNames[i]);
        Families::Mode& m = families_->modes[i];
        m.ok = &families_->ticks.Add({{"mode", mode}, {"result", "ok"}});
        m.failed = &families_->ticks.Add({{"mode", mode}, {"result", "failed"}});
        m.duration = &families_->durations.Add({{"mode", mode}}, durationBuckets());
        m.active = &families_->active.Add({{"mode", mode}});
    }
    families_->build.Add({{"version", std::string(version)}, {"test_host", std::string(testHost)}})
        .Set(1);
}

// Defined here, where Families is complete: unique_ptr cannot delete a type that is only declared.
TickMetrics::~TickMetrics() = default;

// Shared ownership: a holder keeps the families and their series alive even after this object is
// gone.
std::shared_ptr<prometheus::Registry> TickMetrics::registry() const {
    return families_->registry;
}

void TickMetrics::modeStarted(std::string_view mode) {
    std::optional<size_t> started = modeIndex(mode);
    for (size_t i = 0; i < modeNames.size(); ++i) {
        Families::Mode& m = families_->modes[i];
        m.active->Set(started == i ? 1 : 0);
        // The scores of all modes go, whichever starts. The pointer must be null afterwards, so
        // that observe adds a new series instead of writing to a removed one.
        if (m.score) {
            families_->score.Remove(m.score);
            m.score = nullptr;
        }
    }
}

void TickMetrics::observe(const TickRecord& tick) {
    std::optional<size_t> index = modeIndex(tick.mode);
    if (!index) {
        return;
    }
    Families::Mode& m = families_->modes[*index];
    const ProbeOutcome& outcome = tick.outcome;
    (outcome.ok ? m.ok : m.failed)->Increment();
    if (outcome.failure) {
        prometheus::Counter*& failures = m.failures[static_cast<size_t>(*outcome.failure)];
        if (!failures) {
            failures = &families_->failures.Add(
                {{"mode", tick.mode},
                 {"failure", std::string(failureClassName(*outcome.failure))}});
        }
        failures->Increment();
        // A record without a next step gives an empty label, which Prometheus treats as no label.
        // A later ok tick leaves the series in place.
        families_->setNextStep(*index, *outcome.failure, tick.next.value_or(""));
    }
    // Records hold milliseconds, the metric seconds: 250 ms is observed as 0.25 and lands in the
    // bucket up to 0.5.
    m.duration->Observe(tick.ms / 1000);
    // Added at the first tick, not in the constructor: a 0 there would pass for a failed tick of a
    // mode that never ran. Both pointers are set together, so one test covers both.
    if (!m.success) {
        m.success = &families_->success.Add({{"mode", tick.mode}});
        m.lastTick = &families_->lastTick.Add({{"mode", tick.mode}});
    }
    m.success->Set(outcome.ok ? 1 : 0);
    m.lastTick->Set(seconds(tick.time));
    // A tick without a score leaves the gauge as it is; modeStarted takes it away.
    if (tick.score) {
        if (!m.score) {
            m.score = &families_->score.Add({{"mode", tick.mode}});
        }
        m.score->Set(*tick.score);
    }
    families_->setPhases(*index, outcome);
    // An outcome without an interface clears the route, so those of other modes must not get
    // there.
    if (tick.mode == "reachability") {
        families_->setRoute(outcome);
    }
}

// The words come from the class table and the run's own values (the test host, the port, the
// route), never from a server, and change only when the route does: a series per mode and class.
void TickMetrics::Families::setNextStep(size_t index, FailureClass failure,
                                        const std::string& next) {
    auto& [text, series] = modes[index].nextSteps[static_cast<size_t>(failure)];
    // At a class's first failure text is still empty, and next may be too; without the test of
    // series nothing would be published then.
    if (series && text == next) {
        return;
    }
    // The text is a label, so a new text means a new series; the old one, left in, would show two
    // next steps at 1 for one class.
    if (series) {
        nextSteps.Remove(series);
    }
    text = next;
    series = &nextSteps.Add({{"mode", std::string(modeNames[index])},
                             {"failure", std::string(failureClassName(failure))},
                             {"next_step", next}});
    series->Set(1);
}

// Reuses the gauges while the phase names and their order stay the same, and rebuilds them all
// otherwise: after dns and connect, a tick with dns alone drops both and adds dns again.
void TickMetrics::Families::setPhases(size_t index, const ProbeOutcome& outcome) {
    Mode& m = modes[index];
    bool same = m.phases.size() == outcome.phases.size();
    // With unequal sizes same is already false and the loop does not start, so outcome.phases is
    // not read past its end.
    for (size_t i = 0; same && i < m.phases.size(); ++i) {
        same = m.phases[i].first == outcome.phases[i].first;
    }
    if (!same) {
        // Phases the last tick did not reach are not its phases: they go.
        for (auto& [name, gauge] : m.phases) {
            phases.Remove(gauge);
        }
        m.phases.clear();
        for (const auto& [name, ms] : outcome.phases) {
            m.phases.emplace_back(
                name, &phases.Add({{"mode", std::string(modeNames[index])}, {"phase", name}}));
        }
    }
    for (size_t i = 0; i < m.phases.size(); ++i) {
        m.phases[i].second->Set(outcome.phases[i].second / 1000);
    }
}

// No interface means no route: now stays empty and the old series goes without a successor.
void TickMetrics::Families::setRoute(const ProbeOutcome& outcome) {
    std::optional<std::pair<std::string, std::string>> now;
    if (outcome.interface) {
        now = {*outcome.interface, outcome.source.value_or("")};
    }
    if (now == routeLabels) {
        return; // the same route as the tick before: nothing to redo
    }
    if (routeSeries) {
        route.Remove(routeSeries);
        routeSeries = nullptr;
    }
    // The raw words are kept, not the printable ones: compared with those, a name that printable
    // alters would look new at every tick.
    routeLabels = now;
    if (now) {
        // Interface names are the kernel's, but any bytes but '/' and white space: kept
        // printable so that a scrape stays valid text.
        routeSeries = &route.Add({{"interface", SystemLog::printable(now->first)},
                                  {"source", SystemLog::printable(now->second)}});
        routeSeries->Set(1);
    }
}
