#include "pgsession/TorvoLogger.h"

#include "base/SystemLog.h"

void TorvoLogger::debug(const Text& message) {
    SystemLog::log("Debug: %s", TextFormat::object(message));
}

void TorvoLogger::logCGRectWithDescription(Rect rect, const Text& description) {
    SystemLog::log("Rect %s has origin x: %g y: %g and size w: %g h: %g",
                   TextFormat::object(description), static_cast<double>(rect.x),
                   static_cast<double>(rect.y), static_cast<double>(rect.width),
                   static_cast<double>(rect.height));
}
