#include "window/AdaptiveLayout.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QWidget>
#include <algorithm>

AdaptiveLayout::AdaptiveLayout(QWidget* root) : QObject(root), root_(root) {
    root->installEventFilter(this);
    fit();
}

int AdaptiveLayout::unitFor(int width, int height) {
    return std::max(8, std::min(height / 40, width / 24));
}

int AdaptiveLayout::frameFor(int height) {
    return std::max(24, height * 35 / 1000);
}

bool AdaptiveLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize) {
        fit();
    }
    return false;
}

void AdaptiveLayout::fit() {
    int unit = unitFor(root_->width(), root_->height());
    int frame = frameFor(root_->height());
    if (auto* layout = root_->layout()) {
        layout->setContentsMargins(frame, frame, frame, frame);
        layout->setSpacing(frame);
    }
    if (auto* buttons = root_->findChild<QBoxLayout*>("buttonLayout")) {
        buttons->setDirection(root_->width() < root_->height() ? QBoxLayout::TopToBottom
                                                               : QBoxLayout::LeftToRight);
        buttons->setSpacing(unit / 2);
    }
    if (unit == unit_) {
        return;
    }
    unit_ = unit;
    QFont font = root_->font();
    font.setPixelSize(unit);
    root_->setFont(font);
    // Room for the label in bold, as the active button shows it.
    QFont bold = font;
    bold.setBold(true);
    QFontMetrics metrics(bold);
    auto buttons = root_->findChildren<QAbstractButton*>();
    int width = 0;
    for (auto* button : buttons) {
        width = std::max(width, metrics.horizontalAdvance(button->text()) + 2 * unit);
    }
    for (auto* button : buttons) {
        button->setFixedSize(width, unit * 12 / 5);
    }
}
