/*
 * Reads the primary screen's geometry from Qt, with four zeros when there is no screen.
 */
#include "window/Screen.h"

#include <QGuiApplication>
#include <QScreen>

Screen::Rect Screen::mainScreenBounds() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {0, 0, 0, 0};
    }
    QRect bounds = screen->geometry();
    return {bounds.x(), bounds.y(), bounds.width(), bounds.height()};
}
