/*
 * Makes, colours, measures and places the labels of the panel's views, so that measuring and
 * drawing share the same fonts and the same line breaking.
 */
#include "window/PanelText.h"

#include "window/ElidedLabel.h"

#include <QFontMetrics>
#include <QPalette>
#include <algorithm>

ElidedLabel* PanelText::label(QWidget* parent, const char* name, QRgb colour, int lines) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(name);
    label->setMaximumLines(lines);
    tint(label, colour);
    return label;
}

void PanelText::tint(QWidget* widget, QRgb colour) {
    QPalette palette = widget->palette();
    // WindowText is the colour ElidedLabel paints with; the rest of the palette stays as it was.
    palette.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    widget->setPalette(palette);
}

QFont PanelText::sized(QFont base, int pixels, bool bold) {
    // Qt refuses a pixel size of 0 or less, so such results are raised to 1.
    base.setPixelSize(std::max(1, pixels));
    base.setBold(bold);
    return base;
}

int PanelText::widest(const QFont& font, const std::vector<std::string>& texts) {
    QFontMetrics metrics(font);
    int widest = 0;
    for (const std::string& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(text)));
    }
    // The advance is a rounded whole number, while a label wraps on exact widths; the spare pixels
    // keep a text from being cut in a label of just this width.
    return widest + 2;
}

int PanelText::widest(const QFont& font, const QStringList& texts) {
    QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    return widest + 2;
}

int PanelText::mostLines(const QFont& font, const std::vector<std::string>& texts, int width) {
    int most = 0;
    for (const std::string& text : texts) {
        most = std::max(most, ElidedLabel::linesOf(QString::fromStdString(text), font, width));
    }
    return most;
}

void PanelText::place(ElidedLabel* label, const QFont& font, const QRect& rect, int lines) {
    // Setting a new font makes the label drop its layout, so an equal font is left alone.
    if (label->font() != font) {
        label->setFont(font);
    }
    label->setMaximumLines(lines);
    label->setGeometry(rect);
}

void PanelText::setText(ElidedLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
}
