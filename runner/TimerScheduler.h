#pragma once

#include "runner/RepeatingTimer.h"

#include <functional>
#include <memory>

// Makes repeating timers that fire on the main thread one interval after scheduling (at once,
// where a scheduler says so) and then every interval, one firing at a time, missed firings not
// made up.
class TimerScheduler {
  public:
    virtual ~TimerScheduler() = default;
    virtual std::shared_ptr<RepeatingTimer>
    scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) = 0;
};
