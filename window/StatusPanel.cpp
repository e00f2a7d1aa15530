/*
 * Picks one of three pages for a status, fits the type to the panel and swaps the page for a
 * reader when its words are wanted whole. show hands the status to the page and runs arrange only
 * when places must change; a resize and a new font run it too. arrange tries smaller and smaller
 * units until header and page fit, and keeps the result in unit_. toggleReading builds its
 * sections from shown_, which show leaves alone while the reader is open.
 */
#include "window/StatusPanel.h"

#include "window/DiagnosisView.h"
#include "window/ElidedLabel.h"
#include "window/GuideView.h"
#include "window/PanelText.h"
#include "window/ReadingView.h"
#include "window/RunView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QShortcut>

StatusPanel::StatusPanel(QWidget* parent) : QFrame(parent) {
    // The palette's Window colour is painted behind the children only with this set.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(panelColor));
    setPalette(palette);
    // The panel's size hint is ignored in both directions: the layout decides the size, and
    // arrange fits the type to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    target_ = PanelText::label(this, "target", textColor, 0);
    guide_ = new GuideView(this);
    // The guide is the page left visible by the loop below, so page_ has to start with it.
    page_ = guide_;
    run_ = new RunView(this);
    diagnosis_ = new DiagnosisView(this);
    reader_ = new ReadingView(this);
    for (QWidget* hidden : std::initializer_list<QWidget*>{run_, diagnosis_, reader_}) {
        hidden->hide();
    }
    connect(reader_, &ReadingView::tapped, this, &StatusPanel::toggleReading);
    // The keys of the words whole; they act in the panel's window only.
    auto key = [this](QKeySequence sequence, auto action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(Qt::Key_Space, [this] { toggleReading(); });
    // Unlike Space, Escape only goes back; it never opens the reader.
    key(Qt::Key_Escape, [this] {
        if (reading()) {
            toggleReading();
        }
    });
    const std::pair<Qt::Key, int> moves[] = {
        {Qt::Key_Down, 1}, {Qt::Key_Up, -1}, {Qt::Key_PageDown, 8}, {Qt::Key_PageUp, -8}};
    for (auto [move, lines] : moves) {
        // At unit 20 an arrow moves 30 pixels and a page key 240. The capture names lines anew
        // because a structured binding could not be captured directly before C++20.
        key(move, [this, lines = lines] { reader_->scrollBy(lines * unit_ * 3 / 2); });
    }
}

void StatusPanel::show(const RunStatus& status) {
    // Taken before setText, after which the two would be equal.
    bool replace = target_->text().toStdString() != status.target;
    PanelText::setText(target_, status.target);
    // The guide goes before the layers, and a status with neither is a run.
    QWidget* page = !status.guide.empty()    ? static_cast<QWidget*>(guide_)
                    : !status.layers.empty() ? static_cast<QWidget*>(diagnosis_)
                                             : static_cast<QWidget*>(run_);
    if (page == guide_) {
        // The page's show stands left of the || so that it runs even when replace is already true.
        replace = guide_->show(status.guide) || replace;
    } else if (page == diagnosis_) {
        replace = diagnosis_->show(status) || replace;
    } else {
        replace = run_->show(status) || replace;
    }
    // What is read whole stays as it was until the reader goes back, or a press starts anew.
    bool anew = page != page_ || (page == run_ && !status.lastRecord);
    // Must come before the two steps below: shown_ takes the new status only once the reader is
    // closed, and closing it shows the old page_, which showPage then hides.
    if (anew && reading()) {
        toggleReading();
    }
    if (!reading()) {
        shown_ = status;
    }
    if (page != page_) {
        showPage(page);
        replace = true;
    }
    // After showPage, because arrange measures whichever page page_ names.
    if (replace) {
        arrange();
    }
}

void StatusPanel::showWaiting(const RunStatus::Progress& progress) {
    run_->showWaiting(progress);
}

void StatusPanel::showPage(QWidget* page) {
    page_ = page;
    reader_->hide();
    for (QWidget* each : std::initializer_list<QWidget*>{guide_, run_, diagnosis_}) {
        each->setVisible(each == page);
    }
}

bool StatusPanel::reading() const {
    // isHidden looks at the reader's own state; isVisible would also be false while the panel or
    // its window is hidden, and the reader would seem closed.
    return !reader_->isHidden();
}

void StatusPanel::toggleReading() {
    if (reading()) {
        reader_->hide();
        page_->show();
        return;
    }
    std::vector<ReadingView::Section> sections;
    auto text = [](const std::string& words) { return QString::fromStdString(words); };
    // A run is worth reading whole if it has a next step or a detail; a diagnosis needs a next
    // step for its verdict, and its failed layers follow. Empty texts may be passed on, for
    // setSections leaves out empty paragraphs.
    if (page_ == run_ && !(shown_.next.empty() && shown_.detail.empty())) {
        sections.push_back({text(shown_.lastTick), {text(shown_.next), text(shown_.detail)}});
    } else if (page_ == diagnosis_ && !shown_.verdictNext.empty()) {
        sections.push_back({text(shown_.verdict), {text(shown_.verdictNext)}});
        for (const RunStatus::Layer& layer : shown_.layers) {
            if (layer.mark == RunStatus::Layer::Mark::Failed) {
                sections.push_back({text(layer.words + ": " + layer.note),
                                    {text(layer.next), text(layer.detail)}});
            }
        }
    }
    if (sections.empty()) {
        return; // nothing failed, so nothing to read more of
    }
    reader_->setSections(sections, "Tap or press Space to go back");
    reader_->arrange(font().pixelSize() > 0 ? font().pixelSize() : unit_);
    page_->hide();
    reader_->show();
}

int StatusPanel::heightFor(QWidget* page, QSize size, int unit) const {
    if (page == guide_) {
        return guide_->heightFor(size, unit);
    }
    if (page == diagnosis_) {
        return diagnosis_->heightFor(size, unit);
    }
    return run_->heightFor(size, unit);
}

void StatusPanel::arrange() {
    // pixelSize() is -1 for a font set in points; fontInfo() then tells the pixels really used.
    int base = font().pixelSize() > 0 ? font().pixelSize() : fontInfo().pixelSize();
    // The guide and the diagnosis have no chart to give the room to: their type may grow.
    int largest = page_ == run_ ? base : base * 4 / 3;
    // From 24 this goes 22, 20, 18, 16, 15 and on; the division rounds down, so the unit shrinks
    // until smallestUnit, which is taken whether or not the page fits.
    for (int unit = largest;; unit = std::max(smallestUnit, unit * 15 / 16)) {
        int margin = unit, gap = unit / 2;
        QRect inner = rect().adjusted(margin, margin, -margin, -margin);
        QFont header = PanelText::sized(font(), unit);
        // At least one line, so an empty target keeps its row.
        int headerHeight = ElidedLabel::heightOfLines(
            header, std::max(1, ElidedLabel::linesOf(target_->text(), header, inner.width())));
        QRect pageRect(inner.left(), inner.top() + headerHeight + gap, inner.width(),
                       inner.height() - headerHeight - gap);
        if (heightFor(page_, pageRect.size(), unit) <= pageRect.height() || unit == smallestUnit) {
            unit_ = unit;
            PanelText::place(target_, header,
                             QRect(inner.left(), inner.top(), inner.width(), headerHeight), 0);
            // Hidden widgets get the place as well: toggleReading shows the reader without setting
            // its geometry.
            for (QWidget* each :
                 std::initializer_list<QWidget*>{guide_, run_, diagnosis_, reader_}) {
                each->setGeometry(pageRect);
            }
            if (page_ == guide_) {
                guide_->arrange(unit);
            } else if (page_ == diagnosis_) {
                diagnosis_->arrange(unit);
            } else {
                run_->arrange(unit);
            }
            // The reader moves what it cannot hold, so it keeps the panel's own size.
            reader_->arrange(base);
            return;
        }
    }
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

void StatusPanel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        arrange();
    }
}

void StatusPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggleReading();
    }
}
