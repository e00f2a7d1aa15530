#pragma once

#include "base/PollFunction.h"

#include <functional>

// A wait that keeps the window alive: while it waits on the given descriptors, the main thread
// goes on painting, resizing and answering the window manager (its ping included). Input (keys,
// clicks, a close request) and timers are left for later: the tick that waits is not
// interrupted, and a press made meanwhile is handled when the tick ends, in its order.
class ServingWait {
  public:
    // The longest the window goes unserved while a wait goes on.
    static constexpr int sliceMs = 10;

    // Returns as poll(2) does. Without an application on this thread, or with descriptors
    // already ready, it is poll(2) alone. whileWaiting is called after each slice of the wait.
    static int poll(pollfd* fds, nfds_t count, int timeoutMs,
                    const std::function<void()>& whileWaiting);
    // A poll function for waits that call whileWaiting as they go.
    static PollFunction serving(std::function<void()> whileWaiting);
    // Makes the window system's events that waits left aside (a press, a click) be handled in
    // the next round of the event loop.
    static void releaseDeferredInput();
};
