#pragma once

#include "model/RunStatus.h"

#include <QFont>
#include <QRect>
#include <QWidget>

class ElidedLabel;
class StripChart;

// A mode run on the status panel: the link, the state in one large word with its count and
// since when, the last tick's reason, next step and detail, the wait of a tick under way, the
// run's numbers and the strip chart. Every part has a place of its own, made for the widest
// words it may show, so that a tick that waits, fails or succeeds changes words, never places.
// On a wide panel the numbers stand beside the state, on a narrow one under the last tick.
class RunView : public QWidget {
    Q_OBJECT
  public:
    // What stands at the end of a next step or detail that its place cannot hold.
    static const QString cutMarker;

    explicit RunView(QWidget* parent = nullptr);

    // Changes only the words and cells that differ; true when the places must be made anew
    // (another mode, whose words differ in size), which the panel then does.
    bool show(const RunStatus& status);
    // A tick still waiting: its own line and the chart's newest slot, until the next show.
    void showWaiting(const RunStatus::Progress& progress);

    // The height every part needs in a view of size with type of unit pixels, the chart at its
    // least.
    int heightFor(QSize size, int unit) const;
    // Sizes every part's type for unit and gives each its place in the view.
    void arrange(int unit);

    ElidedLabel* link() const { return link_; }
    ElidedLabel* linkChange() const { return linkChange_; }
    ElidedLabel* state() const { return state_; }
    // "tick 3 of 5" before the fifth tick, "score 4 of 5" from it.
    ElidedLabel* score() const { return score_; }
    ElidedLabel* since() const { return since_; }
    ElidedLabel* lastTick() const { return lastTick_; }
    ElidedLabel* next() const { return next_; }
    ElidedLabel* detail() const { return detail_; }
    ElidedLabel* waiting() const { return waiting_; }
    ElidedLabel* counts() const { return counts_; }
    ElidedLabel* latency() const { return latency_; }
    ElidedLabel* outage() const { return outage_; }
    ElidedLabel* chartCaption() const { return chartCaption_; }
    StripChart* chart() const { return chart_; }

  private:
    struct Places {
        int height = 0;
        QFont textFont, reasonFont, stateFont, scoreFont, numbersFont, captionFont;
        int reasonLines = 1, nextLines = 1, detailLines = 2, captionLines = 1;
        QRect link, linkChange, state, score, since, lastTick, next, detail, waiting, counts,
            latency, outage, caption, chart;
    };
    // A view of size is wide enough for the numbers beside the state and for long lines.
    static bool isWide(QSize size);
    // The lines a detail has at the least in a view of size.
    static int leastDetailLines(QSize size);
    // The places at unit in a view of size, the detail over detailLines lines.
    Places placesFor(QSize size, int unit, int detailLines) const;

    RunStatus::Room room_;
    ElidedLabel* link_;
    ElidedLabel* linkChange_;
    ElidedLabel* state_;
    ElidedLabel* score_;
    ElidedLabel* since_;
    ElidedLabel* lastTick_;
    ElidedLabel* next_;
    ElidedLabel* detail_;
    ElidedLabel* waiting_;
    ElidedLabel* counts_;
    ElidedLabel* latency_;
    ElidedLabel* outage_;
    ElidedLabel* chartCaption_;
    StripChart* chart_;
};
