#pragma once

#include "model/RunStatus.h"

#include <QFrame>
#include <QRgb>
#include <vector>

class QBoxLayout;
class QLabel;

class ElidedLabel;
class StripChart;

// The status of the mode run over the window's background: what is tested, the state in one
// word and the score, the last tick in words, the run's numbers and the strip chart. Light text
// on a dark panel, so that it reads the same whatever health colour frames it.
class StatusPanel : public QFrame {
    Q_OBJECT
  public:
    // Every text and chart colour keeps at least 4.5:1 contrast against panelColor.
    static constexpr QRgb panelColor = 0xFF000000 | RunStatus::panelRgb;
    static constexpr QRgb textColor = 0xFF000000 | RunStatus::textRgb;
    static constexpr QRgb quietTextColor = 0xFF000000 | RunStatus::quietTextRgb;
    static constexpr QRgb okCellColor = 0xFF000000 | RunStatus::okCellRgb;
    static constexpr QRgb failedCellColor = 0xFF000000 | RunStatus::failedCellRgb;
    static constexpr QRgb markerColor = 0xFF000000 | RunStatus::markerRgb;
    static constexpr QRgb pendingCellColor = 0xFF000000 | RunStatus::pendingCellRgb;

    explicit StatusPanel(QWidget* parent = nullptr);

    // Changes only the parts that differ from what is shown.
    void show(const RunStatus& status);
    // A tick still waiting: in words in place of the last tick's, and in the chart's newest
    // slot, until the next show.
    void showWaiting(const RunStatus::Progress& progress);

    QLabel* target() const { return target_; }
    ElidedLabel* link() const { return link_; }
    ElidedLabel* linkChange() const { return linkChange_; }
    // Before the first press, for each mode: its key, its title, its target and what it checks.
    struct GuideEntry {
        QLabel* key;
        QLabel* title;
        QLabel* target;
        QLabel* check;
    };
    const std::vector<GuideEntry>& guide() const { return guide_; }
    // Under the guide: the key of the diagnosis.
    QLabel* guideDiagnosis() const { return guideDiagnosis_; }
    // The diagnosis, a line per layer, in place of a mode run.
    QLabel* ladder() const { return ladder_; }
    QLabel* state() const { return state_; }
    QLabel* score() const { return score_; }
    QLabel* lastTick() const { return lastTick_; }
    // A failed tick's next step, elided to the panel's width; whole in its tooltip.
    ElidedLabel* next() const { return next_; }
    ElidedLabel* detail() const { return detail_; }
    QLabel* since() const { return since_; }
    QLabel* counts() const { return counts_; }
    QLabel* latency() const { return latency_; }
    QLabel* outage() const { return outage_; }
    QLabel* chartCaption() const { return chartCaption_; }
    StripChart* chart() const { return chart_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int unit() const;
    // The largest state and score text, up to three times the panel's text, that fits the width.
    void fitStateRow();
    // Sizes every text from the panel's font, which follows the window's height.
    void scaleFonts();
    // The guide's text at the panel's size, smaller only where a title or target would not fit.
    void fitGuide();
    void showGuide(const std::vector<RunStatus::Mode>& modes);
    void showLadder(const std::vector<std::string>& lines);

    QLabel* target_;
    ElidedLabel* link_;
    ElidedLabel* linkChange_;
    std::vector<GuideEntry> guide_;
    QLabel* guideDiagnosis_;
    QLabel* ladder_;
    // What tells of a mode run: hidden before the first press, when the guide shows instead.
    std::vector<QWidget*> runParts_;
    QLabel* state_;
    QLabel* score_;
    QLabel* lastTick_;
    ElidedLabel* next_;
    ElidedLabel* detail_;
    QLabel* since_;
    QLabel* counts_;
    QLabel* latency_;
    QLabel* outage_;
    QLabel* chartCaption_;
    StripChart* chart_;
    QBoxLayout* columns_;
};
