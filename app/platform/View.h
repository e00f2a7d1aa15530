#pragma once

#include "PanelStatus.h"
#include "PollFunction.h"

#include <functional>

namespace platform {

// The standard opaque colours: white #FFFFFF, green #00FF00, yellow #FFFF00, orange #FF8000,
// red #FF0000.
enum class Color { White, Green, Yellow, Orange, Red };

// A view whose background colour can be set, and that may show the status of the mode run.
class View {
  public:
    virtual ~View() = default;
    virtual void setBackgroundColor(Color color) = 0;
    virtual void showStatus(const PanelStatus&) {}
    // A tick still waiting for its answer; the next showStatus ends it.
    virtual void showWaiting(const PanelStatus::Progress&) {}
    // A tick's wait on descriptors, returning as poll(2) does. A view that has something to
    // serve meanwhile (a window's paint, resize and pings; the terminal's output) serves it,
    // takes no input, and calls whileWaiting between the slices of its wait; poll(2) alone
    // otherwise.
    virtual int wait(pollfd* fds, nfds_t count, int timeoutMs,
                     const std::function<void()>& /*whileWaiting*/) {
        return ::poll(fds, count, timeoutMs);
    }
};

} // namespace platform
