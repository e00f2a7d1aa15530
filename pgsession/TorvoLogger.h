#pragma once

#include "base/TextFormat.h"

// The session layer's debug logger. It has no level or switch: every call writes its line.
class TorvoLogger {
  public:
    struct Rect {
        float x;
        float y;
        float width;
        float height;
    };

    static void debug(const Text& message);
    static void logCGRectWithDescription(Rect rect, const Text& description);
};
