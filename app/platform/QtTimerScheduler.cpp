#include "platform/QtTimerScheduler.h"

#include <QTimer>
#include <cmath>

namespace platform {
namespace {

class QtRepeatingTimer : public RepeatingTimer {
  public:
    QtRepeatingTimer(double seconds, std::function<void()> action) : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(action));
        timer_->start();
    }
    // The timer may be dropped from inside its own firing; Qt deletes it once that has ended.
    ~QtRepeatingTimer() override { timer_->deleteLater(); }
    void invalidate() override { timer_->stop(); }

  private:
    QTimer* timer_;
};

} // namespace

std::shared_ptr<RepeatingTimer>
QtTimerScheduler::scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) {
    return std::make_shared<QtRepeatingTimer>(seconds, std::move(action));
}

} // namespace platform
