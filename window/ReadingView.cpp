/*
 * Stacks headed paragraphs as labels on one child widget and scrolls by sliding that child behind
 * the view's edges. setSections makes the labels and ends in arrange, which stacks them and gives
 * the child its height. scrollRange follows from that height, and scrollBy keeps offset_ within
 * it. The mouse handlers share where the press began, so that a release can tell a tap from a
 * drag.
 */
#include "window/ReadingView.h"

#include "window/ElidedLabel.h"
#include "window/PanelText.h"
#include "window/StatusPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

ReadingView::ReadingView(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
    content_->setObjectName("readingContent");
}

void ReadingView::setSections(const std::vector<Section>& sections, const QString& footer) {
    for (ElidedLabel* label : labels_) {
        delete label;
    }
    labels_.clear();
    headings_.clear();
    // Pushes to both lists together, for arrange reads headings_[i] as the kind of labels_[i].
    auto add = [this](const QString& text, QRgb colour, bool heading) {
        ElidedLabel* label = PanelText::label(content_, "reading", colour, 0);
        label->setText(text);
        label->show();
        labels_.push_back(label);
        headings_.push_back(heading);
    };
    for (const Section& section : sections) {
        add(section.heading, StatusPanel::textColor, true);
        for (const QString& paragraph : section.paragraphs) {
            if (!paragraph.isEmpty()) {
                add(paragraph, StatusPanel::textColor, false);
            }
        }
    }
    add(footer, StatusPanel::quietTextColor, false);
    offset_ = 0;
    arrange(unit_);
}

void ReadingView::arrange(int unit) {
    unit_ = unit;
    // Room on the right for the bar that tells where the words stand.
    int width = std::max(1, this->width() - unit / 2);
    int y = 0;
    for (size_t i = 0; i < labels_.size(); ++i) {
        ElidedLabel* label = labels_[i];
        QFont font = PanelText::sized(this->font(), unit, headings_[i]);
        if (i > 0) {
            // A heading and the footer, which is the last label, stand a whole unit below what
            // precedes them, a paragraph a third: 16 and 5 pixels at unit 16.
            y += headings_[i] || i + 1 == labels_.size() ? unit : unit / 3;
        }
        int height =
            ElidedLabel::heightOfLines(font, ElidedLabel::linesOf(label->text(), font, width));
        PanelText::place(label, font, QRect(0, y, width, height), 0);
        y += height;
    }
    content_->setGeometry(0, -offset_, this->width(), y);
    // Moving by nothing still clamps: an offset of 300 becomes 200 when the new layout leaves a
    // range of 200.
    scrollBy(0);
    update();
}

int ReadingView::scrollRange() const {
    return std::max(0, content_->height() - height());
}

void ReadingView::scrollBy(int pixels) {
    int offset = std::clamp(offset_ + pixels, 0, scrollRange());
    if (offset != offset_ || content_->y() != -offset) {
        offset_ = offset;
        content_->move(0, -offset_);
        update();
    }
}

void ReadingView::mousePressEvent(QMouseEvent* event) {
    pressY_ = event->position().toPoint().y();
    pressOffset_ = offset_;
    dragged_ = false;
}

void ReadingView::mouseMoveEvent(QMouseEvent* event) {
    int moved = event->position().toPoint().y() - pressY_;
    // Once past half a unit the press stays a drag, even if the pointer comes back to where it
    // began.
    dragged_ = dragged_ || std::abs(moved) > unit_ / 2;
    if (dragged_) {
        // The offset wanted is pressOffset_ - moved; scrollBy takes a difference, so the present
        // offset is subtracted.
        scrollBy(pressOffset_ - moved - offset_);
    }
}

void ReadingView::mouseReleaseEvent(QMouseEvent*) {
    if (!dragged_) {
        emit tapped();
    }
}

void ReadingView::wheelEvent(QWheelEvent* event) {
    // A wheel notch of 120 moves three units, 48 pixels at unit 16; turning it the positive way
    // goes back towards the top.
    scrollBy(-event->angleDelta().y() * unit_ * 3 / 120);
}

void ReadingView::paintEvent(QPaintEvent*) {
    if (scrollRange() == 0) {
        return;
    }
    // A bar as long as the share of the words in view, where they stand.
    QPainter painter(this);
    int track = height(), total = content_->height();
    // With 200 pixels of view over 800 of words the bar is 50 long, and at offset 300 of 600 it
    // starts at 150 * 300 / 600 = 75.
    int length = std::max(unit_, track * track / std::max(total, 1));
    int top = (track - length) * offset_ / std::max(scrollRange(), 1);
    painter.fillRect(width() - unit_ / 4, top, unit_ / 4, length,
                     QColor::fromRgb(StatusPanel::quietTextColor));
}
