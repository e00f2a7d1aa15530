#pragma once

#include <QObject>

class QWidget;

// Sizes the status window from the window's height (and its width, on a narrow screen): the
// text size, the frame of background around the panel, and the buttons, all of one size, two
// rows of two on a portrait screen and one row on a landscape one, each only as wide as the
// widest label needs (its type smaller where the screen is too narrow for that).
class AdaptiveLayout : public QObject {
    Q_OBJECT
  public:
    // Follows root's size from now on; root's layout holds the panel and a grid "buttonLayout".
    explicit AdaptiveLayout(QWidget* root);

    // The text size for a window of this size, in pixels.
    static int unitFor(int width, int height);
    // The frame of background around the panel: never under 24 pixels.
    static int frameFor(int height);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fit();

    QWidget* root_;
    int unit_ = 0;
};
