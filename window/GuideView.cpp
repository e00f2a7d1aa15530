/*
 * Lays out three guide entries, each a key and title side by side with a target and a wrapped
 * check below, and a note on the diagnosis at the end. layOut() measures and places in the same
 * walk, so heightFor() and arrange() agree at the same width and unit. textSize() picks the type
 * first, from the words show() last set, so a true result from show() calls for arranging again.
 */
#include "window/GuideView.h"

#include "model/ProbeModes.h"
#include "window/ElidedLabel.h"
#include "window/PanelText.h"
#include "window/StatusPanel.h"

#include <QFontMetrics>
#include <algorithm>

GuideView::GuideView(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < 3; ++i) {
        entries_.push_back({PanelText::label(this, "guideKey", StatusPanel::textColor),
                            PanelText::label(this, "guideTitle", StatusPanel::textColor),
                            PanelText::label(this, "guideTarget", StatusPanel::quietTextColor),
                            PanelText::label(this, "guideCheck", StatusPanel::textColor, 0)});
    }
    diagnosis_ = PanelText::label(this, "guideDiagnosis", StatusPanel::quietTextColor, 0);
    diagnosis_->setText(ProbeModes::diagnosisGuide);
}

bool GuideView::show(const std::vector<RunStatus::Mode>& modes) {
    bool changed = false;
    // Modes past the last entry are ignored, and entries without a mode keep what they had.
    for (size_t i = 0; i < entries_.size() && i < modes.size(); ++i) {
        const Entry& entry = entries_[i];
        const RunStatus::Mode& mode = modes[i];
        QString key = QString::number(mode.number);
        changed = changed || entry.key->text() != key ||
                  entry.title->text().toStdString() != mode.title ||
                  entry.target->text().toStdString() != mode.target ||
                  entry.check->text().toStdString() != mode.check;
        entry.key->setText(key);
        PanelText::setText(entry.title, mode.title);
        PanelText::setText(entry.target, mode.target);
        PanelText::setText(entry.check, mode.check);
    }
    return changed;
}

int GuideView::textSize(int width, int unit) const {
    // Starts a fifth above unit and shrinks by a tenth, rounding down: unit 20 tries 24, 21, 18,
    // 16 and so on to 8, where the next step would be 7 and the loop ends even if the words are
    // still too wide. The check is not measured, as it wraps.
    for (int size = unit * 6 / 5;; size = size * 9 / 10) {
        int widest = 0;
        for (const Entry& entry : entries_) {
            // These sizes and the gap have to match those in layOut(), or a heading found to fit
            // here might not fit there.
            int heading = PanelText::widest(PanelText::sized(font(), size * 2, true),
                                            QStringList{entry.key->text()}) +
                          size / 2 +
                          PanelText::widest(PanelText::sized(font(), size * 3 / 2, true),
                                            QStringList{entry.title->text()});
            int target = PanelText::widest(PanelText::sized(font(), size),
                                           QStringList{entry.target->text()});
            widest = std::max({widest, heading, target});
        }
        if (widest <= width || size * 9 / 10 < 8) {
            return size;
        }
    }
}

int GuideView::layOut(int width, int size, bool apply) const {
    QFont key = PanelText::sized(font(), size * 2, true);
    QFont title = PanelText::sized(font(), size * 3 / 2, true);
    QFont text = PanelText::sized(font(), size);
    int line = QFontMetrics(text).lineSpacing();
    auto place = [apply](ElidedLabel* label, const QFont& font, QRect rect) {
        if (apply) {
            PanelText::place(label, font, rect, 0);
        }
    };
    int y = 0;
    for (const Entry& entry : entries_) {
        int keyWidth = PanelText::widest(key, QStringList{entry.key->text()});
        int headingHeight = QFontMetrics(key).lineSpacing();
        // The title on the key's baseline.
        int titleTop = y + QFontMetrics(key).ascent() - QFontMetrics(title).ascent();
        place(entry.key, key, {0, y, keyWidth, headingHeight});
        place(entry.title, title,
              {keyWidth + size / 2, titleTop, width - keyWidth - size / 2,
               QFontMetrics(title).lineSpacing()});
        y += headingHeight;
        place(entry.target, text, {0, y, width, line});
        y += line;
        // An empty check has 0 lines, so its place closes up and only the gap of size / 2 follows
        // the target.
        int checkHeight = ElidedLabel::linesOf(entry.check->text(), text, width) * line;
        place(entry.check, text, {0, y, width, checkHeight});
        y += checkHeight + size / 2;
    }
    int diagnosisHeight = ElidedLabel::linesOf(diagnosis_->text(), text, width) * line;
    place(diagnosis_, text, {0, y, width, diagnosisHeight});
    return y + diagnosisHeight;
}

int GuideView::heightFor(QSize size, int unit) const {
    // Only the width is used; the height in size does not limit the result.
    return layOut(size.width(), textSize(size.width(), unit), false);
}

void GuideView::arrange(int unit) {
    layOut(width(), textSize(width(), unit), true);
}
