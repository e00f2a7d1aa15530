#include "platform/WidgetView.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace platform {
namespace {

QColor qtColor(Color color) {
    switch (color) {
    case Color::White:
        return QColor(0xFF, 0xFF, 0xFF);
    case Color::Green:
        return QColor(0x00, 0xFF, 0x00);
    case Color::Yellow:
        return QColor(0xFF, 0xFF, 0x00);
    case Color::Orange:
        return QColor(0xFF, 0x80, 0x00);
    case Color::Red:
        break;
    }
    return QColor(0xFF, 0x00, 0x00);
}

} // namespace

WidgetView::WidgetView(QWidget* widget) : widget_(widget) {
    widget_->setAutoFillBackground(true);
}

WidgetView::~WidgetView() {
    if (widget_ && widget_->parent() == nullptr) {
        delete widget_.data();
    }
}

void WidgetView::setBackgroundColor(Color color) {
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Window, qtColor(color));
    widget_->setPalette(palette);
    widget_->update();
}

} // namespace platform
