#include "ManualTimerScheduler.h"

class ManualTimerScheduler::Timer : public RepeatingTimer {
  public:
    explicit Timer(std::function<void()> action) : action_(std::move(action)) {}
    void invalidate() override { valid_ = false; }
    bool fire() {
        if (!valid_) {
            return false;
        }
        action_();
        return true;
    }

  private:
    std::function<void()> action_;
    bool valid_ = true;
};

std::shared_ptr<RepeatingTimer>
ManualTimerScheduler::scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) {
    lastInterval_ = seconds;
    auto timer = std::make_shared<Timer>(std::move(action));
    timers_.push_back(timer);
    return timer;
}

int ManualTimerScheduler::fire() {
    int fired = 0;
    auto timers = timers_;
    for (auto& timer : timers) {
        fired += timer->fire() ? 1 : 0;
    }
    return fired;
}
