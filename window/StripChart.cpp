/*
 * Draws ticks as a row of slots with the newest at the right: a solid bar for a good one, a
 * hatched cell for a failed one, an outline for one still waiting. setCells and setPending keep
 * the data and ask for a repaint only when it differs. paintEvent then draws the whole widget from
 * cells_ and pending_, taking its columns from slotRect and its hatching from failedCell.
 */
#include "window/StripChart.h"

#include <QPainter>
#include <algorithm>

StripChart::StripChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the widget before a paint, so paintEvent has to fill the whole of it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StripChart::setCells(const std::vector<RunStatus::Cell>& cells) {
    auto same = [](const RunStatus::Cell& a, const RunStatus::Cell& b) {
        // Only a difference in these fields brings a repaint; another field that comes to be drawn
        // must be compared here too.
        return a.ok == b.ok && a.height == b.height && a.interfaceChanged == b.interfaceChanged;
    };
    if (std::equal(cells.begin(), cells.end(), cells_.begin(), cells_.end(), same)) {
        return;
    }
    cells_ = cells;
    update();
}

void StripChart::setPending(std::optional<double> height) {
    if (height == pending_) {
        return;
    }
    pending_ = height;
    update();
}

QRect StripChart::slotRect(int i) const {
    // Both edges are scaled from the full width, so slots meet without gaps and share the
    // rounding: three over 100 pixels would be 33, 33 and 34 wide.
    int left = i * width() / slotCount;
    int right = (i + 1) * width() / slotCount;
    return {left, 0, right - left, height()};
}

const QImage& StripChart::failedCell(QSize size) {
    // A pattern brush costs a millisecond a paint on a large chart; a copy of one cell does not.
    if (failedCell_.size() != size) {
        failedCell_ = QImage(size, QImage::Format_RGB32);
        QPainter painter(&failedCell_);
        QRect all(QPoint(0, 0), size);
        painter.fillRect(all, QColor::fromRgb(RunStatus::failedCellRgb));
        // The pattern paints just its lines, and the failed colour stays visible between them.
        painter.fillRect(all, QBrush(QColor::fromRgb(RunStatus::panelRgb), Qt::BDiagPattern));
    }
    return failedCell_;
}

void StripChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(RunStatus::panelRgb));
    painter.fillRect(0, height() - 1, width(), 1, QColor::fromRgb(RunStatus::quietTextRgb));
    // A waiting tick takes the newest slot; the finished ones move one to the left.
    size_t room = pending_ ? slotCount - 1 : slotCount;
    // Fewer cells than room are pushed to the right, more lose their oldest. With room for 5, 3
    // cells start at slot 2, while 8 skip 3 and start at slot 0.
    size_t first = room - std::min<size_t>(cells_.size(), room);
    size_t skipped = cells_.size() > room ? cells_.size() - room : 0;
    for (size_t k = skipped; k < cells_.size(); ++k) {
        const auto& cell = cells_[k];
        QRect slot = slotRect(static_cast<int>(first + k - skipped));
        // A gap of a pixel or two keeps neighbouring cells apart.
        int gap = slot.width() >= 6 ? 2 : slot.width() >= 3 ? 1 : 0;
        // The last row is left to the baseline drawn above.
        QRect bar = slot.adjusted(gap, 0, 0, -1);
        if (cell.ok) {
            // A height of 0.5 in a bar of 51 pixels rounds to 26; even a height of 0 keeps 2
            // pixels, so the tick can be seen.
            int h = std::max(2, static_cast<int>(cell.height * bar.height() + 0.5));
            painter.fillRect(bar.left(), bar.bottom() + 1 - h, bar.width(), h,
                             QColor::fromRgb(RunStatus::okCellRgb));
        } else {
            painter.drawImage(bar.topLeft(), failedCell(bar.size()));
        }
        // Drawn after the bar and over the full height. It fills the gap at the slot's left, or
        // covers the bar's first column when the slot is too narrow for a gap.
        if (cell.interfaceChanged) {
            painter.fillRect(slot.left(), 0, std::max(1, gap), height(),
                             QColor::fromRgb(RunStatus::markerRgb));
        }
    }
    if (pending_) {
        QRect slot = slotRect(slotCount - 1);
        int gap = slot.width() >= 6 ? 2 : slot.width() >= 3 ? 1 : 0;
        QRect bar = slot.adjusted(gap, 0, 0, -1);
        // An outline, not a fill: unlike every finished tick, with or without colour.
        int line = std::max(1, bar.width() / 6);
        // Three line widths at the least keep the outline hollow under its top: a bar 20 wide has
        // lines of 3 and stands at least 9 tall.
        int h = std::max(3 * line, static_cast<int>(*pending_ * bar.height() + 0.5));
        QRect outline(bar.left(), bar.bottom() + 1 - h, bar.width(), h);
        QColor colour = QColor::fromRgb(RunStatus::pendingCellRgb);
        painter.fillRect(outline.left(), outline.top(), outline.width(), line, colour);
        painter.fillRect(outline.left(), outline.top(), line, outline.height(), colour);
        painter.fillRect(outline.right() + 1 - line, outline.top(), line, outline.height(), colour);
    }
}
