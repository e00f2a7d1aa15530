/*
 * Scales a window's margins, type and buttons to its size. The object hangs on the root widget as
 * child and event filter, fits once when built and again on each resize. Everything derives from
 * two numbers, a type unit and a frame width, both taken from the root's current size.
 */
#include "window/AdaptiveLayout.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QWidget>
#include <algorithm>

AdaptiveLayout::AdaptiveLayout(QWidget* root) : QObject(root), root_(root) {
    root->installEventFilter(this);
    fit();
}

// The tighter dimension decides, never below 8: 480x800 gives min(26, 20) = 20.
int AdaptiveLayout::unitFor(int width, int height) {
    return std::max(8, std::min(height / 30, width / 24));
}

int AdaptiveLayout::frameFor(int height) {
    return std::max(24, height * 35 / 1000);
}

bool AdaptiveLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize) {
        fit();
    }
    // False lets the root handle its own resize as well.
    return false;
}

void AdaptiveLayout::fit() {
    int unit = unitFor(root_->width(), root_->height());
    int frame = frameFor(root_->height());
    if (auto* layout = root_->layout()) {
        layout->setContentsMargins(frame, frame, frame, frame);
        layout->setSpacing(frame);
    }
    if (unit != unit_) {
        unit_ = unit;
        QFont font = root_->font();
        font.setPixelSize(unit);
        root_->setFont(font);
    }
    // Margins and window font are already set when there is no button grid to arrange.
    auto* grid = root_->findChild<QGridLayout*>("buttonLayout");
    if (grid == nullptr) {
        return;
    }
    auto buttons = root_->findChildren<QAbstractButton*>();
    // Two rows of two on a portrait screen, one row on a landscape one; all of one size.
    int columns = root_->width() < root_->height() ? 2 : std::max<int>(1, buttons.size());
    int spacing = unit / 2;
    // At 480x800: (480 - 56 - 10) / 2 = 207 pixels per button.
    int room = (root_->width() - 2 * frame - (columns - 1) * spacing) / columns;
    // The labels' type as large as the window's, smaller only where the widest, in bold as the
    // active button shows it, would not fit its share of the width.
    int size = unit, width = 0;
    for (;; --size) {
        QFont bold = root_->font();
        bold.setPixelSize(size);
        bold.setBold(true);
        QFontMetrics metrics(bold);
        width = 0;
        for (auto* button : buttons) {
            width = std::max(width, metrics.horizontalAdvance(button->text()) + 2 * size);
        }
        // The floor of 8 ends the loop even if a label still does not fit; the button is then
        // capped at room.
        if (width <= room || size <= 8) {
            break;
        }
    }
    for (int i = 0; i < buttons.size(); ++i) {
        QAbstractButton* button = buttons[i];
        QFont font = button->font();
        if (font.pixelSize() != size) {
            font.setPixelSize(size);
            button->setFont(font);
        }
        button->setFixedSize(std::min(width, room), unit * 12 / 5);
        // Only buttons whose cell changed are placed again, as when turning the screen changes the
        // column count.
        if (grid->indexOf(button) < 0 ||
            grid->itemAtPosition(i / columns, i % columns) == nullptr ||
            grid->itemAtPosition(i / columns, i % columns)->widget() != button) {
            grid->addWidget(button, i / columns, i % columns);
        }
    }
    grid->setSpacing(spacing);
}
