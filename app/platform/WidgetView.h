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
    QWidget* widget() const { return widget_; }

  private:
    QPointer<QWidget> widget_;
};

} // namespace platform
