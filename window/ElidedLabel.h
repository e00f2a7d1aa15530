#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QTextLayout;

// Text that never asks for more room than it is given: it wraps at word boundaries (anywhere
// inside a word longer than a line, such as a URL), keeps its own line breaks, and beyond the
// last line it may take it is cut with a marker. Each paragraph keeps its own direction, so
// right-to-left text reads as it should, and control characters are drawn as blanks. For text
// from outside, which may be of any length and any script.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    ~ElidedLabel() override;

    void setText(const QString& text);
    QString text() const { return text_; }
    // The most lines it draws; 0 for as many as the text needs. One unless set.
    void setMaximumLines(int lines);
    int maximumLines() const { return maximumLines_; }
    // What stands at the end of a cut text: an ellipsis unless set.
    void setCutMarker(const QString& marker);
    // The text as drawn at the current width: the text itself when it is whole, else the part
    // that is drawn followed by the marker.
    QString shownText() const;
    bool isCut() const;
    // The lines the text needs at width, before any limit.
    int linesFor(int width) const;
    // The lines text needs in font at width, as a label would draw it.
    static int linesOf(const QString& text, const QFont& font, int width);
    // The height of lines lines of this font; every line stands at this pitch.
    int heightOfLines(int lines) const;
    static int heightOfLines(const QFont& font, int lines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Laid;
    // The text laid out at width, at most limit lines (0: all), the last one cut when more
    // would follow.
    static std::unique_ptr<Laid> layOut(const QString& text, const QFont& font, int width,
                                        int limit, const QString& marker);
    const Laid& laid() const;
    void invalidate();

    QString text_;
    int maximumLines_ = 1;
    QString marker_;
    mutable std::unique_ptr<Laid> laid_;
};
