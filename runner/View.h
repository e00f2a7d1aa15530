#pragma once

#include "base/PollFunction.h"
#include "model/RunStatus.h"
#include "model/ScoreWindow.h"

#include <functional>

// A view whose background colour can be set, and that may show the status of the mode run.
class View {
  public:
    virtual ~View() = default;
    virtual void setBackgroundColor(HealthColor color) = 0;
    virtual void showStatus(const RunStatus&) {}
    // A tick still waiting for its answer; the next showStatus ends it.
    virtual void showWaiting(const RunStatus::Progress&) {}
    // A tick's wait on descriptors, returning as poll(2) does. A view that has something to
    // serve meanwhile (a window's paint, resize and pings; the terminal's output) serves it,
    // takes no input, and calls whileWaiting between the slices of its wait; poll(2) alone
    // otherwise.
    virtual int wait(pollfd* fds, nfds_t count, int timeoutMs,
                     const std::function<void()>& /*whileWaiting*/) {
        return ::poll(fds, count, timeoutMs);
    }
};
