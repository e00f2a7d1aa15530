#pragma once

#include "runner/TimerScheduler.h"

// Timers on the Qt event loop of the calling (main) thread. After a firing that held the thread
// for longer than the interval, one late firing follows and the schedule goes on from there.
// Input that arrived during a firing is handled when it ends, before any later firing; a timer
// that is dropped fires no more, invalidated or not.
class QtTimerScheduler : public TimerScheduler {
  public:
    std::shared_ptr<RepeatingTimer>
    scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) override;
};
