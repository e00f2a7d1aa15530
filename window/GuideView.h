#pragma once

#include "model/RunStatus.h"

#include <QWidget>
#include <vector>

class ElidedLabel;

// Before the first press, for each mode: its key, its title, its target and what it checks,
// then the key of the diagnosis; as large as the panel allows.
class GuideView : public QWidget {
    Q_OBJECT
  public:
    struct Entry {
        ElidedLabel* key;
        ElidedLabel* title;
        ElidedLabel* target;
        ElidedLabel* check;
    };

    explicit GuideView(QWidget* parent = nullptr);

    // True when the words changed, and with them the room they need.
    bool show(const std::vector<RunStatus::Mode>& modes);
    // The height the guide needs at width with type of unit pixels.
    int heightFor(QSize size, int unit) const;
    void arrange(int unit);

    const std::vector<Entry>& entries() const { return entries_; }
    ElidedLabel* diagnosis() const { return diagnosis_; }

  private:
    // The guide's text size at unit: smaller only where a heading or target would not fit.
    int textSize(int width, int unit) const;
    // Lays out (or, with apply false, only measures) at text size size; gives the height.
    int layOut(int width, int size, bool apply) const;

    std::vector<Entry> entries_;
    ElidedLabel* diagnosis_;
};
