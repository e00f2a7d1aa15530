#pragma once

#include <functional>
#include <poll.h>

// What a wait calls to wait: poll(2), or a caller's own that keeps serving something else
// (a window's events) while it waits, and returns as poll does.
using PollFunction = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;
