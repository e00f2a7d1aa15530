#pragma once

#include "model/RunStatus.h"

#include <QFrame>
#include <QRgb>
#include <vector>

class DiagnosisView;
class ElidedLabel;
class GuideView;
class ReadingView;
class RunView;

// The status over the window's background: a line that says what is shown, under it the guide
// before the first press, a mode run, or the diagnosis. Light text on a dark panel, so that it
// reads the same whatever health colour frames it. The type is as large as the panel allows for
// everything to stand whole in its place; what a place still cannot hold is cut with a marker,
// and a tap on the panel or Space shows it whole (Escape, a tap or Space again goes back).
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
    // The smallest type the panel takes to keep everything whole.
    static constexpr int smallestUnit = 8;

    explicit StatusPanel(QWidget* parent = nullptr);

    // Changes only the parts that differ from what is shown.
    void show(const RunStatus& status);
    // A tick still waiting: in words on its own line, and in the chart's newest slot, until
    // the next show.
    void showWaiting(const RunStatus::Progress& progress);
    // Shows what was cut whole, or goes back from it.
    void toggleReading();
    bool reading() const;

    ElidedLabel* target() const { return target_; }
    GuideView* guide() const { return guide_; }
    RunView* run() const { return run_; }
    DiagnosisView* diagnosis() const { return diagnosis_; }
    ReadingView* reader() const { return reader_; }
    // The text size every page is laid out at now.
    int unit() const { return unit_; }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The largest type at which the header and the page shown stand whole, and every place.
    void arrange();
    int heightFor(QWidget* page, QSize size, int unit) const;
    void showPage(QWidget* page);

    ElidedLabel* target_;
    GuideView* guide_;
    RunView* run_;
    DiagnosisView* diagnosis_;
    ReadingView* reader_;
    QWidget* page_; // the guide, the run or the diagnosis, under the reader when it shows
    RunStatus shown_;
    int unit_ = 0;
};
