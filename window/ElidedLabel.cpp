/*
 * Draws wrapped text within a limit of lines and marks where it was cut. layOut() does the work:
 * it splits the text into paragraphs, lays them line by line and stops at the limit. laid() keeps
 * the result in laid_ until the text, font, width, limit or marker changes, so painting,
 * shownText() and isCut() agree on one layout. linesOf() lays text out afresh without a limit, for
 * callers that measure before they place.
 */
#include "window/ElidedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>

namespace {

// Paragraphs as they are drawn: any line break ends one; a control character is a blank.
QStringList paragraphsOf(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        // Dropping the first half of a CR LF pair leaves one break: "a\r\nb" gives two paragraphs,
        // "a\r\rb" gives three.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        // Line breaks are tested first because CR and LF are control characters too and would
        // become blanks below.
        if (c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            clean += '\n';
        } else if (c.category() == QChar::Other_Control) {
            clean += ' ';
        } else {
            clean += c;
        }
    }
    return clean.split('\n');
}

QTextOption optionFor(const QString& paragraph) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(paragraph.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft); // the paragraph's own start: the right for Hebrew
    return option;
}

} // namespace

struct ElidedLabel::Laid {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    int lines = 0;
    bool cut = false;
    QString shown;
    QPointF markerAt; // the marker's baseline start, when cut
};

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), marker_(QChar(0x2026)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Defined here, where Laid is complete, because the unique_ptr has to delete one.
ElidedLabel::~ElidedLabel() = default;

void ElidedLabel::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    invalidate();
}

void ElidedLabel::setMaximumLines(int lines) {
    if (lines != maximumLines_) {
        maximumLines_ = std::max(0, lines);
        invalidate();
        updateGeometry();
    }
}

void ElidedLabel::setCutMarker(const QString& marker) {
    if (marker != marker_) {
        marker_ = marker;
        invalidate();
    }
}

void ElidedLabel::invalidate() {
    laid_.reset();
    update();
}

int ElidedLabel::heightOfLines(int lines) const {
    return heightOfLines(font(), lines);
}

int ElidedLabel::heightOfLines(const QFont& font, int lines) {
    return lines * QFontMetrics(font).lineSpacing();
}

std::unique_ptr<ElidedLabel::Laid> ElidedLabel::layOut(const QString& text, const QFont& font,
                                                       int width, int limit,
                                                       const QString& marker) {
    auto laid = std::make_unique<Laid>();
    width = std::max(width, 1);
    const int pitch = QFontMetrics(font).lineSpacing();
    const qreal markerWidth = QFontMetricsF(font).horizontalAdvance(marker);
    const QStringList paragraphs = paragraphsOf(text);
    QStringList shown;
    for (qsizetype p = 0; p < paragraphs.size() && !laid->cut; ++p) {
        const QString& paragraph = paragraphs[p];
        const QTextOption option = optionFor(paragraph);
        // Lines are laid as the width allows; the last one the limit leaves, when more text
        // follows it, is laid again with room for the marker.
        auto lay = [&](int lastWidth) {
            auto layout = std::make_unique<QTextLayout>(paragraph, font);
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            layout->beginLayout();
            // A copy of the count, so that the same paragraph can be laid a second time from the
            // same starting line.
            int lines = laid->lines;
            while (limit == 0 || lines < limit) {
                QTextLine line = layout->createLine();
                if (!line.isValid()) {
                    break;
                }
                bool last = limit != 0 && lines + 1 == limit;
                qreal lineWidth = last && lastWidth > 0 ? lastWidth : width;
                line.setLineWidth(lineWidth);
                bool rightToLeft = option.textDirection() == Qt::RightToLeft;
                line.setPosition(QPointF(rightToLeft ? width - lineWidth : 0, lines * pitch));
                ++lines;
            }
            layout->endLayout();
            return std::make_pair(std::move(layout), lines);
        };
        auto [layout, lines] = lay(0);
        QTextLine lastLine =
            layout->lineCount() > 0 ? layout->lineAt(layout->lineCount() - 1) : QTextLine();
        bool moreHere =
            lastLine.isValid() && lastLine.textStart() + lastLine.textLength() < paragraph.size();
        bool more = moreHere || p + 1 < paragraphs.size();
        // A later paragraph counts as more text even when this one is whole: "a\nb" with limit 1
        // shows "a" and the marker.
        if (limit != 0 && lines == limit && more) {
            // Never under 1, since 0 tells lay() to keep the full width.
            auto [again, count] = lay(std::max(1, int(width - markerWidth)));
            layout = std::move(again);
            lines = count;
            laid->cut = true;
            QTextLine line = layout->lineAt(layout->lineCount() - 1);
            qsizetype end = line.textStart() + line.textLength();
            QString part = paragraph.left(end);
            while (!part.isEmpty() && part.back().isSpace()) {
                part.chop(1);
            }
            shown.append(part + marker);
            qreal natural = line.naturalTextWidth();
            // The marker goes where the words end, not at the line's edge. With width 200, marker
            // 12 and words 150 wide it starts at 150, or in right-to-left text at 12 + 188 - 150 -
            // 12 = 38, just left of the words.
            qreal x = option.textDirection() == Qt::RightToLeft
                          ? line.x() + line.width() - natural - markerWidth
                          : line.x() + natural;
            laid->markerAt = QPointF(std::max<qreal>(0, x), line.y() + line.ascent());
        } else {
            shown.append(paragraph);
        }
        laid->lines = lines;
        laid->paragraphs.push_back(std::move(layout));
    }
    laid->shown = shown.join('\n');
    return laid;
}

const ElidedLabel::Laid& ElidedLabel::laid() const {
    if (!laid_) {
        laid_ = layOut(text_, font(), width(), maximumLines_, marker_);
    }
    return *laid_;
}

QString ElidedLabel::shownText() const {
    const Laid& laid = this->laid();
    // A whole text is returned as it was set, with its control characters; only a cut one comes
    // back cleaned.
    return laid.cut ? laid.shown : text_;
}

bool ElidedLabel::isCut() const {
    return laid().cut;
}

int ElidedLabel::linesFor(int width) const {
    return linesOf(text_, font(), width);
}

int ElidedLabel::linesOf(const QString& text, const QFont& font, int width) {
    // Empty text is answered here, because laying it out would count one line for its single empty
    // paragraph.
    return text.isEmpty() ? 0 : layOut(text, font, width, 0, QString())->lines;
}

QSize ElidedLabel::sizeHint() const {
    // With no limit the hint is for one line only, so whoever places the label has to work out its
    // height, as with linesOf().
    return {0, heightOfLines(std::max(maximumLines_, 1))};
}

QSize ElidedLabel::minimumSizeHint() const {
    return sizeHint();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        invalidate();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Line breaks depend on the width alone, so a change of height keeps the layout. No update()
    // is needed, as Qt repaints a resized widget.
    if (event->size().width() != event->oldSize().width()) {
        laid_.reset();
    }
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setPen(palette().color(QPalette::WindowText));
    const Laid& laid = this->laid();
    for (const auto& layout : laid.paragraphs) {
        layout->draw(&painter, QPointF(0, 0));
    }
    if (laid.cut) {
        painter.drawText(laid.markerAt, marker_);
    }
}
