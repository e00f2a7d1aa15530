#pragma once

#include "runner/ScreenController.h"
#include "window/Screen.h"

#include <memory>

class QWidget;

// A top-level window showing its root controller's view over the whole frame.
class Window {
  public:
    explicit Window(Screen::Rect frame);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setRootViewController(std::shared_ptr<ScreenController> controller);
    std::shared_ptr<ScreenController> rootViewController() const { return root_; }
    // Shows the window maximised on a desktop, full screen on a handheld platform plugin.
    void makeKeyAndVisible();

  private:
    QWidget* window_;
    std::shared_ptr<ScreenController> root_;
};
