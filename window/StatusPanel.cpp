#include "window/StatusPanel.h"

#include "model/ProbeModes.h"
#include "window/ElidedLabel.h"
#include "window/StripChart.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

void tint(QWidget* widget, QRgb colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    widget->setPalette(palette);
}

QLabel* label(QWidget* parent, const char* name, QRgb colour, bool wrap = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    tint(label, colour);
    return label;
}

ElidedLabel* elided(QWidget* parent, const char* name, QRgb colour) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(name);
    tint(label, colour);
    return label;
}

void setText(QLabel* label, const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (label->text() != shown) {
        label->setText(shown);
    }
}

void sizeText(QWidget* widget, int pixelSize, bool bold) {
    QFont font = widget->font();
    font.setPixelSize(std::max(1, pixelSize));
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

StatusPanel::StatusPanel(QWidget* parent) : QFrame(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(panelColor));
    setPalette(palette);

    target_ = label(this, "target", textColor, true);
    link_ = elided(this, "link", quietTextColor);
    linkChange_ = elided(this, "linkChange", textColor);
    for (int i = 0; i < 3; ++i) {
        guide_.push_back({label(this, "guideKey", textColor), label(this, "guideTitle", textColor),
                          label(this, "guideTarget", quietTextColor),
                          label(this, "guideCheck", textColor, true)});
    }
    guideDiagnosis_ = label(this, "guideDiagnosis", quietTextColor, true);
    guideDiagnosis_->setText(ProbeModes::diagnosisGuide);
    ladder_ = label(this, "ladder", textColor, true);
    ladder_->hide();
    state_ = label(this, "state", textColor);
    score_ = label(this, "score", quietTextColor);
    lastTick_ = label(this, "lastTick", textColor, true);
    next_ = elided(this, "next", textColor);
    detail_ = elided(this, "detail", quietTextColor);
    since_ = label(this, "since", quietTextColor);
    counts_ = label(this, "counts", textColor, true);
    latency_ = label(this, "latency", textColor, true);
    outage_ = label(this, "outage", textColor, true);
    chartCaption_ = label(this, "chartCaption", quietTextColor, true);
    chart_ = new StripChart(this);
    chart_->setObjectName("chart");
    runParts_ = {link_,  linkChange_, state_,   score_,  lastTick_,     next_, detail_,
                 since_, counts_,     latency_, outage_, chartCaption_, chart_};
    for (QLabel* bold : {state_, score_}) { // their size is fitStateRow's
        QFont font = bold->font();
        font.setBold(true);
        bold->setFont(font);
    }

    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(state_);
    stateRow->addWidget(score_, 0, Qt::AlignBaseline);
    stateRow->addStretch();
    auto* verdict = new QVBoxLayout;
    verdict->addWidget(target_);
    verdict->addWidget(link_);
    verdict->addWidget(linkChange_);
    for (const GuideEntry& entry : guide_) {
        auto* heading = new QHBoxLayout;
        heading->setContentsMargins(0, 0, 0, 0);
        heading->addWidget(entry.key, 0, Qt::AlignBaseline);
        heading->addWidget(entry.title, 0, Qt::AlignBaseline);
        heading->addStretch();
        verdict->addLayout(heading);
        verdict->addWidget(entry.target);
        verdict->addWidget(entry.check);
    }
    verdict->addWidget(guideDiagnosis_);
    verdict->addWidget(ladder_);
    verdict->addLayout(stateRow);
    verdict->addWidget(lastTick_);
    verdict->addWidget(next_);
    verdict->addWidget(detail_);
    verdict->addWidget(since_);
    auto* numbers = new QVBoxLayout;
    numbers->addWidget(counts_);
    numbers->addWidget(latency_);
    numbers->addWidget(outage_);
    columns_ = new QBoxLayout(QBoxLayout::TopToBottom);
    columns_->addLayout(verdict);
    columns_->addLayout(numbers);
    columns_->setAlignment(numbers, Qt::AlignTop);
    for (QLayout* nested : std::initializer_list<QLayout*>{stateRow, verdict, numbers, columns_}) {
        nested->setContentsMargins(0, 0, 0, 0);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns_);
    layout->addWidget(chartCaption_);
    layout->addWidget(chart_, 1);
    scaleFonts();
}

void StatusPanel::show(const RunStatus& status) {
    setText(target_, status.target);
    link_->setText(QString::fromStdString(status.link));
    linkChange_->setText(QString::fromStdString(status.linkChange));
    showGuide(status.guide);
    showLadder(status.ladder);
    if (state_->text().toStdString() != status.state ||
        score_->text().toStdString() != status.score) {
        setText(state_, status.state);
        setText(score_, status.score);
        fitStateRow();
    }
    setText(lastTick_, status.lastTick);
    next_->setText(QString::fromStdString(status.next));
    next_->setToolTip(next_->text());
    detail_->setText(QString::fromStdString(status.detail));
    setText(since_, status.since);
    setText(counts_, status.counts);
    setText(latency_, status.latency);
    setText(outage_, status.outage);
    setText(chartCaption_, status.chartCaption);
    chart_->setCells(status.chart);
    chart_->setPending(std::nullopt);
}

void StatusPanel::showWaiting(const RunStatus::Progress& progress) {
    setText(lastTick_, progress.line);
    next_->setText(QString()); // they told of the tick before
    next_->setToolTip(QString());
    detail_->setText(QString());
    chart_->setPending(progress.height);
}

void StatusPanel::showGuide(const std::vector<RunStatus::Mode>& modes) {
    bool idle = !modes.empty();
    for (size_t i = 0; i < guide_.size(); ++i) {
        const GuideEntry& entry = guide_[i];
        if (i < modes.size()) {
            setText(entry.key, std::to_string(modes[i].number));
            setText(entry.title, modes[i].title);
            setText(entry.target, modes[i].target);
            setText(entry.check, modes[i].check);
        }
        for (QLabel* part : {entry.key, entry.title, entry.target, entry.check}) {
            part->setVisible(i < modes.size());
        }
    }
    guideDiagnosis_->setVisible(idle);
    // Nothing of a run to tell before the first press: the room goes to the guide.
    for (QWidget* part : runParts_) {
        part->setVisible(!idle);
    }
    fitGuide();
}

void StatusPanel::showLadder(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& line : lines) {
        text.append(QString::fromStdString(line));
    }
    if (ladder_->text() != text.join('\n')) {
        ladder_->setText(text.join('\n'));
    }
    ladder_->setVisible(!lines.empty());
    if (!lines.empty()) {
        // The diagnosis is no mode run: it has the room a run's parts would take.
        for (QWidget* part : runParts_) {
            part->setVisible(false);
        }
    }
}

void StatusPanel::fitGuide() {
    // The guide shows alone, so it has the panel's whole width.
    int available = contentsRect().width() - layout()->contentsMargins().left() -
                    layout()->contentsMargins().right() - 4;
    for (int size = unit() * 6 / 5; size >= 8; size = size * 9 / 10) {
        QFont keyFont = guide_.front().key->font();
        keyFont.setPixelSize(size * 2);
        keyFont.setBold(true);
        QFont titleFont = keyFont;
        titleFont.setPixelSize(size * 3 / 2);
        QFont textFont = guide_.front().target->font();
        textFont.setPixelSize(size);
        auto width = [](const QFont& font, const QLabel* label) {
            return QFontMetrics(font).horizontalAdvance(label->text()) + 2;
        };
        int widest = 0;
        for (const GuideEntry& entry : guide_) {
            int heading = width(keyFont, entry.key) + size + width(titleFont, entry.title);
            widest = std::max({widest, heading, width(textFont, entry.target)});
        }
        if (widest <= available || size * 9 / 10 < 8) {
            for (const GuideEntry& entry : guide_) {
                entry.key->setFont(keyFont);
                entry.title->setFont(titleFont);
                entry.target->setFont(textFont);
                entry.check->setFont(textFont);
                // Room for the whole advance, which a label's own size hint can miss by a pixel.
                entry.key->setMinimumWidth(width(keyFont, entry.key));
                entry.title->setMinimumWidth(width(titleFont, entry.title));
                entry.target->setMinimumWidth(width(textFont, entry.target));
            }
            guideDiagnosis_->setFont(textFont);
            return;
        }
    }
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The numbers stand beside the verdict on a wide panel and under it on a narrow one.
    auto direction = width() > height() * 3 / 2 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (columns_->direction() != direction) {
        bool beside = direction == QBoxLayout::LeftToRight;
        columns_->setDirection(direction);
        columns_->setStretch(0, beside ? 3 : 0);
        columns_->setStretch(1, beside ? 2 : 0);
    }
    fitStateRow();
    fitGuide();
}

void StatusPanel::fitStateRow() {
    int available = contentsRect().width() - layout()->contentsMargins().left() -
                    layout()->contentsMargins().right();
    if (columns_->direction() == QBoxLayout::LeftToRight) {
        available = (available - columns_->spacing()) * 3 / 5; // the verdict's share
    }
    available -= layout()->spacing(); // between the state word and the score
    int largest = unit() * 3;
    for (int size = largest; size >= 8; size = size * 9 / 10) {
        QFont stateFont = state_->font(), scoreFont = score_->font();
        stateFont.setPixelSize(size);
        scoreFont.setPixelSize(size * 2 / 3);
        int stateWidth = QFontMetrics(stateFont).horizontalAdvance(state_->text()) + 2;
        int scoreWidth = QFontMetrics(scoreFont).horizontalAdvance(score_->text()) + 2;
        if (stateWidth + scoreWidth <= available || size * 9 / 10 < 8) {
            if (stateFont != state_->font()) {
                state_->setFont(stateFont);
                score_->setFont(scoreFont);
            }
            // Room for the whole advance (a label's own size hint can be a pixel or two short),
            // and the height of the largest size, so the lines below stay put.
            state_->setMinimumSize(stateWidth, QFontMetrics(stateFont).height() * largest / size);
            score_->setMinimumWidth(scoreWidth);
            return;
        }
    }
}

int StatusPanel::unit() const {
    return font().pixelSize() > 0 ? font().pixelSize() : fontInfo().pixelSize();
}

void StatusPanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        scaleFonts();
    }
}

void StatusPanel::scaleFonts() {
    int unit = this->unit();
    sizeText(target_, unit, false);
    sizeText(ladder_, unit, false);
    sizeText(lastTick_, unit * 13 / 10, true);
    for (QWidget* line : {static_cast<QWidget*>(next_), static_cast<QWidget*>(detail_),
                          static_cast<QWidget*>(link_), static_cast<QWidget*>(linkChange_),
                          static_cast<QWidget*>(since_), static_cast<QWidget*>(counts_),
                          static_cast<QWidget*>(latency_), static_cast<QWidget*>(outage_)}) {
        sizeText(line, unit, false);
    }
    sizeText(chartCaption_, unit * 4 / 5, false);
    layout()->setContentsMargins(unit, unit, unit, unit);
    layout()->setSpacing(unit / 3);
    columns_->setSpacing(unit);
    for (int i = 0; i < columns_->count(); ++i) { // else they take the columns' spacing
        columns_->itemAt(i)->layout()->setSpacing(unit / 3);
    }
    fitStateRow();
    fitGuide();
}
