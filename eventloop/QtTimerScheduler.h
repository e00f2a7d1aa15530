#pragma once

#include "runner/TimerScheduler.h"

// Timers on the Qt event loop of the calling (main) thread. After a firing that held the thread
// for longer than the interval, one late firing follows and the schedule goes on from there.
// Input that arrived during a firing is handled when it ends, before any later firing; a timer
// that is dropped fires no more, invalidated or not.
class QtTimerScheduler : public TimerScheduler {
  public:
    // When a timer fires first: one interval after it is scheduled, as the window's runner
    // wants, or at once, for a terminal whose user waits for the first answer; the schedule
    // then goes on one interval after that first firing began.
    enum class FirstFiring { AfterInterval, AtOnce };

    explicit QtTimerScheduler(FirstFiring first = FirstFiring::AfterInterval) : first_(first) {}

    std::shared_ptr<RepeatingTimer>
    scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) override;

  private:
    FirstFiring first_;
};
