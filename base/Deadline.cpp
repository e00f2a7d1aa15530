#include "base/Deadline.h"

#include <cerrno>
#include <poll.h>

Deadline Deadline::after(std::optional<double> seconds) {
    Deadline deadline;
    if (seconds) {
        deadline.at_ = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*seconds));
    }
    return deadline;
}

bool Deadline::expired() const {
    return at_ && std::chrono::steady_clock::now() >= *at_;
}

int Deadline::pollTimeout() const {
    if (!at_) {
        return -1;
    }
    auto left = *at_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Deadline::Wait Deadline::waitFor(int fd, short events, const PollFunction& wait) const {
    if (fd < 0) {
        return Wait::Failed;
    }
    for (;;) {
        int timeoutMs = pollTimeout();
        if (timeoutMs == 0) {
            return Wait::Expired;
        }
        pollfd entry{fd, events, 0};
        int n = wait(&entry, 1, timeoutMs);
        if (n > 0) {
            return Wait::Ready;
        }
        if (n < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}
