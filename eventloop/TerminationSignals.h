#pragma once

#include "base/FileDescriptor.h"

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as events of the main loop. While the object lives they are
// blocked (threads started later inherit that) and read from a signalfd, so that none of them
// cuts a wait short inside a tick: the loop hears them once the tick has ended, or at once
// between ticks. Made on the main thread after the Qt application and before any other thread.
class TerminationSignals {
  public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    FileDescriptor fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
