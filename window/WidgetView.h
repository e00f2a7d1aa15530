#pragma once

#include "runner/View.h"

#include <QPointer>
#include <QWidget>

// A view backed by a Qt widget, which it owns until a window takes it.
class WidgetView : public View {
  public:
    explicit WidgetView(QWidget* widget);
    ~WidgetView() override;
    void setBackgroundColor(HealthColor color) override;
    // Shows the status on the widget's status panel, marks the active mode's button and names
    // the window after the state.
    void showStatus(const RunStatus& status) override;
    void showWaiting(const RunStatus::Progress& progress) override;
    // Serves the window while a tick waits (see ServingWait).
    int wait(pollfd* fds, nfds_t count, int timeoutMs,
             const std::function<void()>& whileWaiting) override;
    QWidget* widget() const { return widget_; }

  private:
    QPointer<QWidget> widget_;
};
