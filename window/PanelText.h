#pragma once

#include <QFont>
#include <QRgb>
#include <QString>
#include <string>
#include <vector>

class QRect;
class QWidget;

class ElidedLabel;

// What every page of the status panel makes its texts with: a label in one of the panel's
// colours, type at a size, and the widest of the texts a place may show.
class PanelText {
  public:
    // A label of lines lines at most (0: as many as it needs), named for the tests and the
    // accessibility tree.
    static ElidedLabel* label(QWidget* parent, const char* name, QRgb colour, int lines = 1);
    static void tint(QWidget* widget, QRgb colour);
    // base at pixels, bold or not.
    static QFont sized(QFont base, int pixels, bool bold = false);
    // The widest of texts in font, in pixels, with room for the last pixel of the advance.
    static int widest(const QFont& font, const std::vector<std::string>& texts);
    static int widest(const QFont& font, const QStringList& texts);
    // The most lines any of texts needs in font at width.
    static int mostLines(const QFont& font, const std::vector<std::string>& texts, int width);
    // Gives label its font, its most lines and its place; the font only when it is another, for
    // a font set anew lays the text out anew.
    static void place(ElidedLabel* label, const QFont& font, const QRect& rect, int lines);
    // Sets the text, when it differs from what the label holds.
    static void setText(ElidedLabel* label, const std::string& text);
};
