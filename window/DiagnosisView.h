#pragma once

#include "model/RunStatus.h"

#include <QFont>
#include <QRect>
#include <QWidget>
#include <vector>

class ElidedLabel;

// The diagnosis on the status panel: a row for each layer of the ladder, made before the walk
// begins and filled in place as it goes (its mark as a sign and in words, which read without
// colour, its time and a note), then the verdict in a sentence and the broken layer's next step
// under it. The rows come from the ladder's own list, so a layer more is a row more. On a wide
// panel each row is one line of columns; on a narrow one the mark's words and the note take a
// second line.
class DiagnosisView : public QWidget {
    Q_OBJECT
  public:
    struct Row {
        ElidedLabel* mark;
        ElidedLabel* words;
        ElidedLabel* time;
        ElidedLabel* note;
    };
    // The least room the verdict and the next step are given, in lines.
    static constexpr int verdictLines = 8;

    explicit DiagnosisView(QWidget* parent = nullptr);

    // Fills in the rows; true when the places must be made anew (other layers, other room).
    bool show(const RunStatus& status);
    int heightFor(QSize size, int unit) const;
    void arrange(int unit);

    const std::vector<Row>& rows() const { return rows_; }
    ElidedLabel* verdict() const { return verdict_; }
    ElidedLabel* next() const { return next_; }

  private:
    struct Places {
        int height = 0;
        bool columns = true; // each row one line, the mark's words in the mark's column
        std::vector<QRect> marks, words, times, notes;
        QRect verdict; // the verdict and the next step under it
    };
    Places placesFor(QSize size, int unit) const;
    // The rows' words as the places have them.
    void fill();
    // The verdict's lines at the top of its place, the next step under them.
    void placeVerdict();

    RunStatus::Room room_;
    std::vector<RunStatus::Layer> layers_;
    std::vector<Row> rows_;
    ElidedLabel* verdict_;
    ElidedLabel* next_;
    bool columns_ = true;
    QRect verdictRoom_;
    int unit_ = 0;
};
