#include "eventloop/ServingWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace {

bool onApplicationThread() {
    auto* application = QCoreApplication::instance();
    return application != nullptr && application->thread() == QThread::currentThread();
}

} // namespace

int ServingWait::poll(pollfd* fds, nfds_t count, int timeoutMs,
                      const std::function<void()>& whileWaiting) {
    if (!onApplicationThread()) {
        return ::poll(fds, count, timeoutMs);
    }
    // Ready at once, as on a healthy exchange: no event round at all.
    int ready = ::poll(fds, count, 0);
    if (ready != 0 || timeoutMs == 0) {
        return ready;
    }
    using Clock = std::chrono::steady_clock;
    auto end = timeoutMs < 0 ? Clock::time_point::max()
                             : Clock::now() + std::chrono::milliseconds(timeoutMs);
    constexpr auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers;
    for (;;) {
        QCoreApplication::processEvents(flags);
        if (whileWaiting) {
            whileWaiting();
        }
        int slice = sliceMs;
        if (end != Clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            slice = static_cast<int>(std::clamp<long>(left, 0, sliceMs));
        }
        ready = ::poll(fds, count, slice);
        if (ready != 0 || Clock::now() >= end) {
            return ready;
        }
    }
}

PollFunction ServingWait::serving(std::function<void()> whileWaiting) {
    return [whileWaiting = std::move(whileWaiting)](pollfd* fds, nfds_t count, int timeoutMs) {
        return poll(fds, count, timeoutMs, whileWaiting);
    };
}

void ServingWait::releaseDeferredInput() {
    // The glib event loop reads the window system's queue only after a wake-up; input a wait
    // left aside is already in that queue, so nothing else would wake it.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        dispatcher->wakeUp();
    }
}
