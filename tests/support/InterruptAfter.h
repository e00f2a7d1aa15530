#pragma once

#include <csignal>
#include <sys/time.h>

// Cuts short each system call that blocks past the given time while it exists (SIGALRM every
// so many seconds, not restarted): a test that would hang, on a FIFO say, fails in bounded time
// instead.
class InterruptAfter {
  public:
    explicit InterruptAfter(time_t seconds) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, &before_);
        itimerval every{{seconds, 0}, {seconds, 0}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~InterruptAfter() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &before_, nullptr);
    }
    InterruptAfter(const InterruptAfter&) = delete;
    InterruptAfter& operator=(const InterruptAfter&) = delete;

  private:
    struct sigaction before_ {};
};
