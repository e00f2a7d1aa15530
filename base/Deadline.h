#pragma once

#include "base/PollFunction.h"

#include <chrono>
#include <optional>

// A point in time that bounds a wait, or none for a wait without a limit. Waits on a socket
// end at the deadline whatever the peer sends or fails to send.
class Deadline {
  public:
    enum class Wait { Ready, Expired, Failed };

    // No limit when seconds is missing.
    static Deadline after(std::optional<double> seconds);

    bool expired() const;
    // What is left, for poll(): -1 without a limit, 0 once expired, rounded up to whole
    // milliseconds so that a wait never ends just short of the deadline.
    int pollTimeout() const;
    // Waits until fd is ready for events (POLLIN, POLLOUT) or the deadline passes.
    Wait waitFor(int fd, short events, const PollFunction& wait = ::poll) const;

  private:
    std::optional<std::chrono::steady_clock::time_point> at_;
};
