#pragma once

#include "runner/TimerScheduler.h"

#include <memory>
#include <vector>

// Timers that fire only when the test says so.
class ManualTimerScheduler : public TimerScheduler {
  public:
    std::shared_ptr<RepeatingTimer>
    scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) override;

    // Fires every timer that is still valid, once each; gives how many fired.
    int fire();
    int scheduledCount() const { return static_cast<int>(timers_.size()); }
    double lastInterval() const { return lastInterval_; }

  private:
    class Timer;
    std::vector<std::shared_ptr<Timer>> timers_;
    double lastInterval_ = 0;
};
