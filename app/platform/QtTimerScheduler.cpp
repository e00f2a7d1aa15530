#include "platform/QtTimerScheduler.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace platform {
namespace {

class QtRepeatingTimer : public RepeatingTimer {
  public:
    QtRepeatingTimer(double seconds, std::function<void()> action) : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        QObject::connect(timer_, &QTimer::timeout, timer_, [action = std::move(action)] {
            action();
            // Input that arrived while the firing held the thread (a press, a click) is
            // handled now, before a firing that fell due meanwhile can run. Timers are left
            // out: handled here, a due firing would be pushed back instead of following.
            QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
        });
        timer_->start();
    }
    // The timer may be dropped from inside its own firing; Qt deletes it once that has ended.
    // Stopped first: its action may refer to an owner that is going away with it.
    ~QtRepeatingTimer() override {
        timer_->stop();
        timer_->deleteLater();
    }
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
