/*
 * Carries the runner's colour, status and progress into a Qt widget tree, looking up the panel and
 * buttons by type at each call instead of keeping pointers to them. Colour, button states and
 * accessible names are written only where they differ from what the widgets already hold.
 */
#include "window/WidgetView.h"

#include "eventloop/ServingWait.h"
#include "window/StatusPanel.h"

#include <QAbstractButton>
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace {

QColor qtColor(HealthColor color) {
    return QColor::fromRgb(healthColorRgb(color));
}

} // namespace

WidgetView::WidgetView(QWidget* widget) : widget_(widget) {
    // As a child, the widget would otherwise not paint the Window colour that setBackgroundColor
    // puts in its palette.
    widget_->setAutoFillBackground(true);
}

WidgetView::~WidgetView() {
    // The QPointer turns null once Qt has destroyed the widget, and a parent deletes its own
    // children, so only a widget still without a parent is deleted here.
    if (widget_ && widget_->parent() == nullptr) {
        delete widget_.data();
    }
}

void WidgetView::setBackgroundColor(HealthColor color) {
    QPalette palette = widget_->palette();
    if (palette.color(QPalette::Window) == qtColor(color)) {
        return; // the same colour again: nothing to redraw
    }
    palette.setColor(QPalette::Window, qtColor(color));
    widget_->setPalette(palette);
    widget_->update();
}

void WidgetView::showStatus(const RunStatus& status) {
    if (auto* panel = widget_->findChild<StatusPanel*>()) {
        panel->show(status);
    }
    for (QAbstractButton* button : widget_->findChildren<QAbstractButton*>()) {
        // A status with layers marks the diagnosis buttons and clears the mode buttons. Without
        // layers, an activeMode of 2 marks the button whose mode property is 2 and clears the
        // diagnosis ones.
        bool active =
            button->property("diagnosis").toBool()
                ? !status.layers.empty()
                : status.layers.empty() && button->property("mode").toInt() == status.activeMode;
        if (button->isChecked() != active) {
            button->setChecked(active);
        }
        if (button->font().bold() != active) {
            QFont weight = button->font();
            weight.setBold(active);
            button->setFont(weight);
        }
    }
    // The view carries the names too, for the window it is shown in may come later.
    QString name = QString::fromStdString(status.accessibleName);
    QString description = QString::fromStdString(status.accessibleDescription);
    // Until a window takes the view, window() returns the widget itself, and the second pass then
    // finds nothing to change.
    for (QWidget* named : {widget_.data(), widget_->window()}) {
        if (named->accessibleName() != name) {
            named->setAccessibleName(name);
        }
        if (named->accessibleDescription() != description) {
            named->setAccessibleDescription(description);
        }
    }
}

void WidgetView::showWaiting(const RunStatus::Progress& progress) {
    if (auto* panel = widget_->findChild<StatusPanel*>()) {
        panel->showWaiting(progress);
    }
}

int WidgetView::wait(pollfd* fds, nfds_t count, int timeoutMs,
                     const std::function<void()>& whileWaiting) {
    return ServingWait::poll(fds, count, timeoutMs, whileWaiting);
}
