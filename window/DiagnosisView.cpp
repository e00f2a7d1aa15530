/*
 * Shows a diagnosis as rows of labels with a bold verdict and a next step below them. Row i
 * belongs to layer i, so show() brings both lists to one length before fill() writes the words.
 * placesFor() only measures, and heightFor() and arrange() both use it, so the height reported
 * matches the places given. When show() returns true, arrange() must follow, as the old places no
 * longer suit the rows.
 */
#include "window/DiagnosisView.h"

#include "window/ElidedLabel.h"
#include "window/PanelText.h"
#include "window/RunView.h"
#include "window/StatusPanel.h"

#include <QFontMetrics>
#include <algorithm>
#include <tuple>

namespace {

using Mark = RunStatus::Layer::Mark;
// These are measured whether or not they are on screen, so the mark column keeps its width as
// marks change.
constexpr Mark marks[] = {Mark::Waiting, Mark::Trying, Mark::Ok, Mark::Failed, Mark::NotTried};

QRgb colourOf(Mark mark) {
    switch (mark) {
    case Mark::Ok:
        return StatusPanel::okCellColor;
    case Mark::Failed:
        return StatusPanel::failedCellColor;
    case Mark::Trying:
        return StatusPanel::textColor;
    case Mark::Waiting:
    case Mark::NotTried:
        break;
    }
    return StatusPanel::quietTextColor;
}

std::string markLine(Mark mark) {
    return RunStatus::markSign(mark) + " " + RunStatus::markWords(mark);
}

// The second line of a narrow row: the mark's words, then the note.
std::string noteLine(const RunStatus::Layer& layer) {
    std::string words = RunStatus::markWords(layer.mark);
    return layer.note.empty() ? words : words + ": " + layer.note;
}

} // namespace

DiagnosisView::DiagnosisView(QWidget* parent) : QWidget(parent) {
    verdict_ = PanelText::label(this, "verdict", StatusPanel::textColor);
    next_ = PanelText::label(this, "verdictNext", StatusPanel::textColor);
    for (ElidedLabel* cut : {verdict_, next_}) {
        cut->setCutMarker(RunView::cutMarker);
    }
}

bool DiagnosisView::show(const RunStatus& status) {
    // Marks, times and notes are left out of this test: their widths come from fixed samples or
    // from the room left over, so a change in them moves nothing.
    bool replace = status.room != room_ || status.layers.size() != layers_.size();
    for (size_t i = 0; i < layers_.size() && !replace; ++i) {
        replace = layers_[i].words != status.layers[i].words;
    }
    room_ = status.room;
    layers_ = status.layers;
    while (rows_.size() < layers_.size()) {
        Row row{PanelText::label(this, "layerMark", StatusPanel::quietTextColor),
                PanelText::label(this, "layerWords", StatusPanel::textColor),
                PanelText::label(this, "layerTime", StatusPanel::quietTextColor),
                PanelText::label(this, "layerNote", StatusPanel::quietTextColor)};
        for (ElidedLabel* part : {row.mark, row.words, row.time, row.note}) {
            // A child added to a parent that is already visible stays hidden until it is shown
            // itself.
            part->show();
        }
        rows_.push_back(row);
    }
    while (rows_.size() > layers_.size()) {
        for (ElidedLabel* part :
             {rows_.back().mark, rows_.back().words, rows_.back().time, rows_.back().note}) {
            delete part;
        }
        rows_.pop_back();
    }
    fill();
    // Compared before the new text goes in, or the difference would be lost.
    bool verdictChanged = verdict_->text().toStdString() != status.verdict;
    PanelText::setText(verdict_, status.verdict);
    PanelText::setText(next_, status.verdictNext);
    // A verdict of more or fewer lines moves the next step under it, so both are placed again. Not
    // when the caller must arrange anyway, nor before the first arrange(), while unit_ is 0 and no
    // room is known.
    if (verdictChanged && !replace && unit_ > 0) {
        placeVerdict();
    }
    return replace;
}

void DiagnosisView::fill() {
    for (size_t i = 0; i < rows_.size(); ++i) {
        const RunStatus::Layer& layer = layers_[i];
        const Row& row = rows_[i];
        PanelText::setText(row.mark,
                           columns_ ? markLine(layer.mark) : RunStatus::markSign(layer.mark));
        PanelText::tint(row.mark, colourOf(layer.mark));
        PanelText::setText(row.words, layer.words);
        PanelText::setText(row.time, layer.time);
        PanelText::setText(row.note, columns_ ? layer.note : noteLine(layer));
    }
}

DiagnosisView::Places DiagnosisView::placesFor(QSize size, int unit) const {
    Places p;
    const int w = size.width();
    const QFont text = PanelText::sized(font(), unit);
    const int line = QFontMetrics(text).lineSpacing(), gap = std::max(2, unit / 3);
    QStringList markLines, signs, words;
    for (Mark mark : marks) {
        markLines.append(QString::fromStdString(markLine(mark)));
        signs.append(QString::fromStdString(RunStatus::markSign(mark)));
    }
    for (const RunStatus::Layer& layer : layers_) {
        words.append(QString::fromStdString(layer.words));
    }
    std::vector<std::string> times;
    // Sample durations set the width of the time column, so it does not shift as real times come
    // in.
    for (double ms : {0.444, 5.55, 555.0, 1234.0}) {
        times.push_back(RunStatus::duration(ms));
    }
    int wordsWidth = PanelText::widest(text, words), timeWidth = PanelText::widest(text, times);
    // Columns where the note has room beside the rest: mark, words, time, note.
    int markWidth = PanelText::widest(text, markLines);
    int wordsLeft = markWidth + unit / 2, timeLeft = wordsLeft + wordsWidth + unit / 2,
        noteLeft = timeLeft + timeWidth + unit / 2;
    // With unit 20 the note needs 200 pixels: in a width of 600, a noteLeft of 390 leaves 210 and
    // gives columns, while 410 leaves 190 and gives two-line rows.
    p.columns = w - noteLeft >= 10 * unit;
    if (!p.columns) {
        // Sign, words and the time at the right on the first line, the mark's words and the
        // note under the words.
        wordsLeft = PanelText::widest(text, signs) + unit / 2;
        timeLeft = w - timeWidth;
        noteLeft = wordsLeft;
        markWidth = wordsLeft - unit / 2;
    }
    int y = 0;
    for (size_t i = 0; i < layers_.size(); ++i) {
        p.marks.push_back({0, y, markWidth, line});
        p.words.push_back({wordsLeft, y, std::min(wordsWidth, w - wordsLeft), line});
        p.times.push_back({timeLeft, y, timeWidth, line});
        int noteTop = p.columns ? y : y + line;
        p.notes.push_back({noteLeft, noteTop, w - noteLeft, line});
        y += p.columns ? line + gap : 2 * line + gap / 2;
    }
    y += gap;
    // The verdict and the next step under it have the rest, and at the least verdictLines.
    p.verdict = {0, y, w, std::max(size.height() - y, verdictLines * line + gap)};
    // Words a row cannot hold beside the time: the type must be smaller.
    bool fits = wordsLeft + wordsWidth + (p.columns ? 0 : unit / 2 + timeWidth) <= w;
    // Columns pass this test already. On two lines at unit 20, a wordsLeft of 30, words of 150, a
    // gap of 10 and a time of 80 need a width of 270. With less, the answer is the largest height
    // Qt allows a widget, which marks the unit as too big.
    p.height = fits ? y + verdictLines * line + gap : QWIDGETSIZE_MAX;
    return p;
}

int DiagnosisView::heightFor(QSize size, int unit) const {
    return placesFor(size, unit).height;
}

void DiagnosisView::arrange(int unit) {
    Places p = placesFor(size(), unit);
    QFont text = PanelText::sized(font(), unit);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const std::pair<ElidedLabel*, QRect> parts[] = {{row.mark, p.marks[i]},
                                                        {row.words, p.words[i]},
                                                        {row.time, p.times[i]},
                                                        {row.note, p.notes[i]}};
        for (const auto& [label, rect] : parts) {
            PanelText::place(label, text, rect, 1);
        }
    }
    // columns_ must be set before fill(), which picks the wording by it, and verdictRoom_ and
    // unit_ before placeVerdict(), which reads both.
    columns_ = p.columns;
    fill();
    verdictRoom_ = p.verdict;
    unit_ = unit;
    placeVerdict();
}

void DiagnosisView::placeVerdict() {
    QFont bold = PanelText::sized(font(), unit_, true), text = PanelText::sized(font(), unit_);
    const QRect& room = verdictRoom_;
    int line = QFontMetrics(text).lineSpacing(), gap = std::max(2, unit_ / 3);
    // An empty verdict still gets one line, and a long one gets no more lines than the room holds
    // at the normal type's pitch.
    int lines = std::clamp(ElidedLabel::linesOf(verdict_->text(), bold, room.width()), 1,
                           std::max(1, room.height() / line));
    QRect verdict(room.left(), room.top(), room.width(), ElidedLabel::heightOfLines(bold, lines));
    // QRect::bottom() is the last pixel row inside, hence the + 1. In a room from 100 with height
    // 240, a verdict 60 high ends at 159; with a gap of 8 the next step starts at 168 and is 172
    // high, ending with the room at 339.
    QRect next(room.left(), verdict.bottom() + 1 + gap, room.width(),
               std::max(0, room.bottom() - verdict.bottom() - gap));
    for (auto [label, font, rect] : {std::tuple{verdict_, bold, verdict}, {next_, text, next}}) {
        // A height under one line divides to 0, which the label would take as no limit, so the
        // count is held at 1 or more.
        PanelText::place(label, font, rect, std::max(1, rect.height() / line));
    }
}
