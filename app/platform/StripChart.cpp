#include "platform/StripChart.h"

#include "platform/StatusPanel.h"

#include <QPainter>
#include <algorithm>

namespace platform {

StripChart::StripChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StripChart::setCells(const std::vector<PanelStatus::Cell>& cells) {
    auto same = [](const PanelStatus::Cell& a, const PanelStatus::Cell& b) {
        return a.ok == b.ok && a.height == b.height && a.interfaceChanged == b.interfaceChanged;
    };
    if (std::equal(cells.begin(), cells.end(), cells_.begin(), cells_.end(), same)) {
        return;
    }
    cells_ = cells;
    update();
}

QRect StripChart::slotRect(int i) const {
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
        painter.fillRect(all, QColor::fromRgb(StatusPanel::failedCellColor));
        painter.fillRect(all, QBrush(QColor::fromRgb(StatusPanel::panelColor), Qt::BDiagPattern));
    }
    return failedCell_;
}

void StripChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(StatusPanel::panelColor));
    painter.fillRect(0, height() - 1, width(), 1, QColor::fromRgb(StatusPanel::quietTextColor));
    size_t first = slotCount - std::min<size_t>(cells_.size(), slotCount);
    size_t skipped = cells_.size() > slotCount ? cells_.size() - slotCount : 0;
    for (size_t k = skipped; k < cells_.size(); ++k) {
        const auto& cell = cells_[k];
        QRect slot = slotRect(static_cast<int>(first + k - skipped));
        // A gap of a pixel or two keeps neighbouring cells apart.
        int gap = slot.width() >= 6 ? 2 : slot.width() >= 3 ? 1 : 0;
        QRect bar = slot.adjusted(gap, 0, 0, -1);
        if (cell.ok) {
            int h = std::max(2, static_cast<int>(cell.height * bar.height() + 0.5));
            painter.fillRect(bar.left(), bar.bottom() + 1 - h, bar.width(), h,
                             QColor::fromRgb(StatusPanel::okCellColor));
        } else {
            painter.drawImage(bar.topLeft(), failedCell(bar.size()));
        }
        if (cell.interfaceChanged) {
            painter.fillRect(slot.left(), 0, std::max(1, gap), height(),
                             QColor::fromRgb(StatusPanel::markerColor));
        }
    }
}

} // namespace platform
