#pragma once

#include "model/TickRecord.h"

#include <string_view>

// Hears from the runner, on the main thread, of each mode run's start and of each tick's
// record: the metrics do.
class TickObserver {
  public:
    virtual ~TickObserver() = default;
    // A mode run starts, by its record name; empty for a mode without a probe.
    virtual void modeStarted(std::string_view mode) = 0;
    virtual void observe(const TickRecord& tick) = 0;
};
