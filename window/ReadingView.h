#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class ElidedLabel;

// Words the panel had to cut, whole: the last tick's reason, next step and detail, or each
// failed layer of a diagnosis. A text longer than the view moves with a drag, the wheel or the
// arrow keys, and a bar at the side says where it stands; a tap asks to go back.
class ReadingView : public QWidget {
    Q_OBJECT
  public:
    struct Section {
        QString heading;
        std::vector<QString> paragraphs;
    };

    explicit ReadingView(QWidget* parent = nullptr);

    void setSections(const std::vector<Section>& sections, const QString& footer);
    // Sizes the type for unit and lays the words out at the view's width.
    void arrange(int unit);
    // Moves the words by pixels (down for positive), within what there is.
    void scrollBy(int pixels);
    int scrollOffset() const { return offset_; }
    int scrollRange() const;
    // Every label of the words, in order.
    const std::vector<ElidedLabel*>& labels() const { return labels_; }

  signals:
    void tapped();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* content_;
    std::vector<ElidedLabel*> labels_;
    std::vector<bool> headings_;
    int unit_ = 16;
    int offset_ = 0;
    int pressY_ = 0;
    int pressOffset_ = 0;
    bool dragged_ = false;
};
