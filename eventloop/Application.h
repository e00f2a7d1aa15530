#pragma once

#include "eventloop/ApplicationDelegate.h"

#include <functional>
#include <memory>

// The one application object: it owns the application delegate, delivers launch and the
// lifecycle events to it and runs the main event loop.
class Application {
  public:
    using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;

    // Creates the application machinery without a display and the delegate, delivers launch and
    // runs the event loop; returns the loop's exit status when it ends. No window system and no
    // GUI platform plugin is touched, and Qt's own messages are log lines as in the window.
    // SIGINT, SIGTERM and SIGHUP end the loop between ticks (one that comes during a tick, when
    // it ends), a closed reader of standard output is no signal, and the delegate hears
    // applicationWillTerminate before the run returns its exit status.
    static int runHeadless(int argc, char** argv, const DelegateFactory& makeDelegate);
    static Application& sharedApplication();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Ends the event loop once the present event is handled.
    void terminate();
    // What the run returns when the loop itself ended without an error of its own.
    void setExitStatus(int status) { exitStatus_ = status; }

    // Delivers launch, runs the loop, delivers the end; the loop's status, or else exitStatus_.
    // The Qt application of the front end must exist. Numbers keep the C locale's point.
    int run();

  private:
    Application() = default;

    std::shared_ptr<ApplicationDelegate> delegate_;
    int exitStatus_ = 0;
};
