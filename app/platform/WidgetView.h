#pragma once

#include "platform/View.h"

#include <QPointer>
#include <QWidget>

namespace platform {

// A view backed by a Qt widget, which it owns until a window takes it.
class WidgetView : public View {
  public:
    explicit WidgetView(QWidget* widget);
    ~WidgetView() override;
    void setBackgroundColor(Color color) override;
    // Shows the status on the widget's status panel, marks the active mode's button and names
    // the window after the state.
    void showStatus(const PanelStatus& status) override;
    void showWaiting(const PanelStatus::Progress& progress) override;
    // Serves the window while a tick waits (see WindowServingWait).
    int wait(pollfd* fds, nfds_t count, int timeoutMs,
             const std::function<void()>& whileWaiting) override;
    QWidget* widget() const { return widget_; }

  private:
    QPointer<QWidget> widget_;
};

} // namespace platform
