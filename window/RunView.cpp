/*
 * Shows a run as labels over a strip chart, in places measured mostly from the widest texts in
 * room_ rather than from those on show. show stores the room and the texts, and returns true when
 * the caller has to run arrange. placesFor computes fonts and rectangles without touching a
 * widget, so heightFor can try a size with it and arrange can apply the same result. It reads
 * room_ and the caption's text, so its answers hold only for the status shown last.
 */
#include "window/RunView.h"

#include "window/ElidedLabel.h"
#include "window/PanelText.h"
#include "window/StatusPanel.h"
#include "window/StripChart.h"

#include <QFontMetrics>
#include <algorithm>

namespace {

// Line spacing includes the leading, so rows stacked by this height keep the font's own distance.
int lineHeight(const QFont& font) {
    return QFontMetrics(font).lineSpacing();
}

} // namespace

const QString RunView::cutMarker = QString::fromUtf8("\u2026 tap for all");

RunView::RunView(QWidget* parent) : QWidget(parent) {
    const QRgb text = StatusPanel::textColor, quiet = StatusPanel::quietTextColor;
    link_ = PanelText::label(this, "link", quiet);
    linkChange_ = PanelText::label(this, "linkChange", text);
    state_ = PanelText::label(this, "state", text);
    score_ = PanelText::label(this, "score", quiet);
    since_ = PanelText::label(this, "since", quiet);
    lastTick_ = PanelText::label(this, "lastTick", text);
    next_ = PanelText::label(this, "next", text);
    detail_ = PanelText::label(this, "detail", quiet);
    waiting_ = PanelText::label(this, "waiting", text);
    counts_ = PanelText::label(this, "counts", text);
    latency_ = PanelText::label(this, "latency", text);
    outage_ = PanelText::label(this, "outage", text);
    chartCaption_ = PanelText::label(this, "chartCaption", quiet, 0);
    for (ElidedLabel* cut : {next_, detail_}) {
        cut->setCutMarker(cutMarker);
    }
    chart_ = new StripChart(this);
    chart_->setObjectName("chart");
}

bool RunView::show(const RunStatus& status) {
    // Compared before either is overwritten below. The caption counts beside the room because
    // placesFor measures the text it holds now.
    bool replace =
        status.room != room_ || chartCaption_->text().toStdString() != status.chartCaption;
    room_ = status.room;
    PanelText::setText(link_, status.link);
    PanelText::setText(linkChange_, status.linkChange);
    PanelText::setText(state_, status.word);
    PanelText::setText(score_, status.count);
    PanelText::setText(since_, status.since);
    PanelText::setText(lastTick_, status.lastTick);
    PanelText::setText(next_, status.next);
    PanelText::setText(detail_, status.detail);
    // A new status ends the wait that showWaiting put up: its line is emptied here, the chart's
    // pending slot further down.
    waiting_->setText(QString());
    PanelText::setText(counts_, status.counts);
    PanelText::setText(latency_, status.latency);
    PanelText::setText(outage_, status.outage);
    PanelText::setText(chartCaption_, status.chartCaption);
    chart_->setCells(status.chart);
    chart_->setPending(std::nullopt);
    return replace;
}

void RunView::showWaiting(const RunStatus::Progress& progress) {
    PanelText::setText(waiting_, progress.line);
    chart_->setPending(progress.height);
}

// Chooses the fonts first, then goes from top to bottom with y as the upper edge of the next part.
// The order matters: the numbers' font settles whether wide holds and what room the state has, and
// the state's font settles whether the count goes under it.
RunView::Places RunView::placesFor(QSize size, int unit, int detailLines) const {
    Places p;
    const int w = size.width();
    const QFont base = font();
    p.textFont = PanelText::sized(base, unit);
    p.captionFont = PanelText::sized(base, unit * 4 / 5);
    p.scoreFont = PanelText::sized(base, unit * 6 / 5, true);
    const int line = lineHeight(p.textFont), gap = std::max(2, unit / 4),
              group = std::max(3, unit / 2);
    bool wide = isWide(size);
    // The reason as large as the widest of them allows on one line, else on the lines it needs.
    for (int pixels = unit * 13 / 10;; --pixels) {
        p.reasonFont = PanelText::sized(base, pixels, true);
        if (PanelText::widest(p.reasonFont, room_.reasons) <= w || pixels <= unit) {
            p.reasonLines = std::max(1, PanelText::mostLines(p.reasonFont, room_.reasons, w));
            break;
        }
    }
    // The state word as large as the widest word and the count column beside it allow; on a
    // wide panel the numbers stand beside them, where the eye goes next, as large as they may
    // be for their widest, or under the last tick when the state would have too little room.
    int countWidth = std::max(PanelText::widest(p.scoreFont, room_.counts),
                              PanelText::widest(p.textFont, {room_.since}));
    auto stateWidthAt = [&](int pixels) {
        return PanelText::widest(PanelText::sized(base, pixels, true), room_.words);
    };
    p.numbersFont = p.textFont;
    int stateRoom = w;
    // The shape alone does not make the view wide: the numbers must also leave the state room at
    // twice the unit, with the count beside it. At unit 20 they are tried at 24 pixels, then 20;
    // with 800 pixels across and numbers 250 wide, the state gets 800 - 250 - 40 = 510. If neither
    // size fits, wide stays false and everything below lays out the narrow form.
    if (wide) {
        wide = false;
        for (int pixels : {unit * 6 / 5, unit}) {
            QFont numbers = PanelText::sized(base, pixels);
            int room = w - PanelText::widest(numbers, room_.numbers) - 2 * unit;
            if (room >= stateWidthAt(2 * unit) + unit / 2 + countWidth) {
                p.numbersFont = numbers;
                stateRoom = room;
                wide = true;
                break;
            }
        }
    }
    int stateWidth = 0;
    // Shrinks by a tenth at a time: at unit 20 through 60, 54, 48 down to 21, where the next step
    // would reach 18 and the loop ends, fit or not.
    for (int pixels = unit * 3;; pixels = pixels * 9 / 10) {
        p.stateFont = PanelText::sized(base, pixels, true);
        stateWidth = stateWidthAt(pixels);
        if (stateWidth + unit / 2 + countWidth <= stateRoom || pixels * 9 / 10 <= unit) {
            break;
        }
    }
    // True when the loop above ended at its smallest size without a fit; the count and the time
    // then get rows of their own.
    bool countUnder = stateWidth + unit / 2 + countWidth > stateRoom;
    int y = 0;
    if (wide) {
        p.link = {0, y, w / 2 - unit, line};
        p.linkChange = {w / 2, y, w - w / 2, line};
        y += line;
    } else {
        p.link = {0, y, w, line};
        p.linkChange = {0, y + line, w, line};
        y += 2 * line;
    }
    y += group;
    int stateLine = lineHeight(p.stateFont), countLines = lineHeight(p.scoreFont) + line;
    int stateHeight = 0;
    if (countUnder) {
        p.state = {0, y, std::min(stateWidth, w), stateLine};
        p.score = {0, y + stateLine, std::min(countWidth, w), lineHeight(p.scoreFont)};
        p.since = {0, y + stateLine + lineHeight(p.scoreFont), std::min(countWidth, w), line};
        stateHeight = stateLine + countLines;
    } else {
        // The count and the time beside the word, centred on it.
        int countTop = y + std::max(0, (stateLine - countLines) / 2);
        p.state = {0, y, stateWidth, stateLine};
        p.score = {stateWidth + unit / 2, countTop, countWidth, lineHeight(p.scoreFont)};
        p.since = {stateWidth + unit / 2, countTop + lineHeight(p.scoreFont), countWidth, line};
        stateHeight = std::max(stateLine, countLines);
    }
    int numberLine = lineHeight(p.numbersFont);
    if (wide) {
        // right() is the last column inside the score, so this starts two units on from there. As
        // the state fits within stateRoom, w - left still holds the widest of the numbers.
        int left = p.score.right() + 2 * unit;
        p.counts = {left, y, w - left, numberLine};
        p.latency = {left, y + numberLine, w - left, numberLine};
        p.outage = {left, y + 2 * numberLine, w - left, numberLine};
        // Three rows of numbers may be taller than the state, and the last tick must start below
        // both.
        stateHeight = std::max(stateHeight, 3 * numberLine);
    }
    y += stateHeight + group;
    p.lastTick = {0, y, w, p.reasonLines * lineHeight(p.reasonFont)};
    y += p.lastTick.height() + gap;
    // Reserved for the longest next step of the room, not the present one, so a tick with a
    // shorter text moves nothing below it.
    p.nextLines = std::max(1, PanelText::mostLines(p.textFont, room_.nexts, w));
    p.next = {0, y, w, p.nextLines * line};
    y += p.next.height() + gap;
    p.detailLines = detailLines;
    p.detail = {0, y, w, detailLines * line};
    y += p.detail.height() + gap;
    p.waiting = {0, y, w, line};
    y += line + group;
    if (!wide) {
        p.counts = {0, y, w, numberLine};
        p.latency = {0, y + numberLine, w, numberLine};
        p.outage = {0, y + 2 * numberLine, w, numberLine};
        y += 3 * numberLine + group;
    }
    p.captionLines = std::max(1, ElidedLabel::linesOf(chartCaption_->text(), p.captionFont, w));
    p.caption = {0, y, w, p.captionLines * lineHeight(p.captionFont)};
    y += p.caption.height() + gap;
    // The chart at the least as tall as three lines of a wide panel's type, two of a narrow's.
    int chart = std::max(40, (wide ? 3 : 2) * unit);
    p.chart = {0, y, w, std::max(chart, size.height() - y)};
    // The chart's rectangle takes what is left of the view, but the height counts only its least.
    // With y at 400 and a least of 40 the height is 440, while in a view of 500 the chart gets
    // 100; arrange finds its spare room from that difference.
    p.height = y + chart;
    return p;
}

bool RunView::isWide(QSize size) {
    // Wide from 1.3 times the height: at 400 high, 520 across is wide and 519 is not.
    return size.width() >= size.height() * 13 / 10;
}

int RunView::leastDetailLines(QSize size) {
    // A library's two sentences whole on a narrow panel; a wide one's lines are long.
    return isWide(size) ? 2 : 4;
}

// Measured with the fewest detail lines, since arrange adds another only when the height allows
// it.
int RunView::heightFor(QSize size, int unit) const {
    return placesFor(size, unit, leastDetailLines(size)).height;
}

void RunView::arrange(int unit) {
    int least = leastDetailLines(size());
    Places p = placesFor(size(), unit, least);
    // A line to spare goes to the detail, the rest to the chart.
    if (height() - p.height >= lineHeight(p.textFont)) {
        // Computed afresh rather than adjusted, because a longer detail pushes down the parts
        // under it and shrinks the chart.
        p = placesFor(size(), unit, least + 1);
    }
    auto place = PanelText::place;
    place(link_, p.textFont, p.link, 1);
    place(linkChange_, p.textFont, p.linkChange, 1);
    place(state_, p.stateFont, p.state, 1);
    place(score_, p.scoreFont, p.score, 1);
    place(since_, p.textFont, p.since, 1);
    place(lastTick_, p.reasonFont, p.lastTick, p.reasonLines);
    place(next_, p.textFont, p.next, p.nextLines);
    place(detail_, p.textFont, p.detail, p.detailLines);
    place(waiting_, p.textFont, p.waiting, 1);
    place(counts_, p.numbersFont, p.counts, 1);
    place(latency_, p.numbersFont, p.latency, 1);
    place(outage_, p.numbersFont, p.outage, 1);
    place(chartCaption_, p.captionFont, p.caption, p.captionLines);
    chart_->setGeometry(p.chart);
}
