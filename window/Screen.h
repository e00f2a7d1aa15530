/*
 * Gives the main screen's bounds as plain integers, without Qt types.
 */
#pragma once

// The main screen.
class Screen {
  public:
    struct Rect {
        int x;
        int y;
        int width;
        int height;
    };

    static Rect mainScreenBounds();
};
