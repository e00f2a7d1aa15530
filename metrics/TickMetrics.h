#pragma once

#include "model/TickRecord.h"
#include "runner/TickObserver.h"

#include <memory>
#include <string>
#include <string_view>

namespace prometheus {
class Registry;
}

// The ticks as Prometheus metrics: counters and a histogram that keep every tick between two
// scrapes, and gauges of the last tick. Updated on the main thread from each tick's record;
// read by the metrics server's thread at any time. Every label value comes from a fixed
// vocabulary (modes, results, failure classes, phases) or from the kernel's route; no failure
// detail or server text ever becomes a label.
class TickMetrics : public TickObserver {
  public:
    TickMetrics(std::string_view version, std::string_view testHost);
    ~TickMetrics() override;
    TickMetrics(const TickMetrics&) = delete;
    TickMetrics& operator=(const TickMetrics&) = delete;

    // A mode run starts: it becomes the active mode, and no score stands until its fifth tick.
    // An empty or unknown name: no mode runs.
    void modeStarted(std::string_view mode) override;
    // One tick, from its record.
    void observe(const TickRecord& tick) override;

    std::shared_ptr<prometheus::Registry> registry() const;

    // The upper bounds of the tick duration histogram, in seconds.
    static const std::vector<double>& durationBuckets();

  private:
    struct Families;
    std::unique_ptr<Families> families_;
};
