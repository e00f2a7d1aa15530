#include "eventloop/QtTimerScheduler.h"

#include "eventloop/ServingWait.h"

#include <QCoreApplication>
#include <QTimer>
#include <cmath>

namespace {

class QtRepeatingTimer : public RepeatingTimer {
  public:
    QtRepeatingTimer(double seconds, bool atOnce, std::function<void()> action)
        : timer_(new QTimer), firing_(std::make_shared<bool>(false)) {
        int interval = static_cast<int>(std::lround(seconds * 1000.0));
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(atOnce ? 0 : interval);
        QObject::connect(timer_, &QTimer::timeout, timer_,
                         [timer = timer_, interval, action = std::move(action), firing = firing_] {
                             if (*firing) {
                                 return; // never a firing inside a firing, whatever event
                                         // loop a wait in it runs
                             }
                             if (timer->interval() != interval) {
                                 timer->setInterval(interval); // after a first firing at once
                             }
                             *firing = true;
                             action();
                             *firing = false;
                             // Input that arrived while the firing held the thread (a press,
                             // a click) is handled now, before a firing that fell due meanwhile
                             // can run. Timers are left out: handled here, a due firing would
                             // be pushed back instead of following.
                             ServingWait::releaseDeferredInput();
                             QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
                         });
        timer_->start();
    }
    // Stopped first: its action may refer to an owner that is going away with it. A timer
    // dropped from inside its own firing is deleted by Qt once that firing has ended.
    ~QtRepeatingTimer() override {
        timer_->stop();
        if (*firing_) {
            timer_->deleteLater();
        } else {
            delete timer_;
        }
    }
    void invalidate() override { timer_->stop(); }

  private:
    QTimer* timer_;
    std::shared_ptr<bool> firing_;
};

} // namespace

std::shared_ptr<RepeatingTimer>
QtTimerScheduler::scheduledTimerWithTimeInterval(double seconds, std::function<void()> action) {
    return std::make_shared<QtRepeatingTimer>(seconds, first_ == FirstFiring::AtOnce,
                                              std::move(action));
}
