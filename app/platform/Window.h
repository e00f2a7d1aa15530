#pragma once

#include "platform/Screen.h"
#include "platform/ViewControllerBase.h"

#include <memory>

class QWidget;

namespace platform {

// A top-level window showing its root controller's view over the whole frame.
class Window {
  public:
    explicit Window(Screen::Rect frame);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setRootViewController(std::shared_ptr<ViewControllerBase> controller);
    std::shared_ptr<ViewControllerBase> rootViewController() const { return root_; }
    // Shows the window maximised on a desktop, full screen on a handheld platform plugin.
    void makeKeyAndVisible();

  private:
    QWidget* window_;
    std::shared_ptr<ViewControllerBase> root_;
};

} // namespace platform
