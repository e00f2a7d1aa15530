/*
 * Builds a bare top-level widget with a margin-free layout and fills it with the view loaded for
 * the root controller. The view's widget then belongs to the window and is destroyed with it.
 */
#include "window/Window.h"

#include "window/FormLoader.h"
#include "window/WidgetView.h"

#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWidget>

Window::Window(Screen::Rect frame) : window_(new QWidget) {
    window_->setWindowTitle("netcheck");
    window_->setGeometry(frame.x, frame.y, frame.width, frame.height);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view sizes its text from the window, so its minimum never dictates the window's size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

Window::~Window() {
    delete window_;
}

void Window::setRootViewController(std::shared_ptr<ScreenController> controller) {
    root_ = std::move(controller);
    auto view = std::dynamic_pointer_cast<WidgetView>(FormLoader::load(*root_));
    if (view) {
        // Adding it to the layout makes the window its parent, so the WidgetView no longer deletes
        // it.
        window_->layout()->addWidget(view->widget());
        // Names set by a status shown before this point reached only the view, so they are copied
        // to the window here.
        window_->setAccessibleName(view->widget()->accessibleName());
        window_->setAccessibleDescription(view->widget()->accessibleDescription());
    }
}

void Window::makeKeyAndVisible() {
    QString platform = QGuiApplication::platformName();
    if (platform == "xcb" || platform == "wayland" || platform.startsWith("offscreen")) {
        window_->showMaximized();
    } else {
        window_->showFullScreen();
    }
    window_->activateWindow();
    window_->raise();
}
