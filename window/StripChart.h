#pragma once

#include "model/RunStatus.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>
#include <vector>

// The last ticks side by side, newest on the right: an ok tick is a calm bar as high as its
// latency, a failed one fills the whole height, hatched, in a contrasting colour; a thin
// marker stands where the route's interface changed. A tick still waiting for its answer
// stands in the newest slot as a hollow bar as high as its time so far.
class StripChart : public QWidget {
    Q_OBJECT
  public:
    static constexpr int slotCount = 60;

    explicit StripChart(QWidget* parent = nullptr);

    // Redraws only when the cells differ from those shown.
    void setCells(const std::vector<RunStatus::Cell>& cells);
    const std::vector<RunStatus::Cell>& cells() const { return cells_; }
    // The tick in progress, its height 0..1 of the chart; none when no tick is waiting.
    void setPending(std::optional<double> height);
    std::optional<double> pending() const { return pending_; }
    // Where slot i (0..59, 59 the newest) is drawn, in the chart's coordinates.
    QRect slotRect(int i) const;

    QSize sizeHint() const override { return {slotCount * 2, 60}; }
    QSize minimumSizeHint() const override { return {slotCount * 2, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const QImage& failedCell(QSize size);

    std::vector<RunStatus::Cell> cells_;
    std::optional<double> pending_;
    QImage failedCell_;
};
