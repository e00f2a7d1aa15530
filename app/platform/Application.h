#pragma once

#include "platform/ApplicationDelegate.h"

#include <functional>
#include <memory>

namespace platform {

// The one application object: it owns the application delegate, delivers launch and the
// lifecycle events to it and runs the main event loop.
class Application {
  public:
    using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;

    // Creates the application machinery and the delegate, delivers launch and runs the event
    // loop; returns the loop's exit status when it ends.
    static int UIApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate);
    static Application& sharedApplication();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

  private:
    Application() = default;
    std::shared_ptr<ApplicationDelegate> delegate_;
};

} // namespace platform
