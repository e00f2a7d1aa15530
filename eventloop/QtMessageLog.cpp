#include "eventloop/QtMessageLog.h"

#include "base/SystemLog.h"

#include <QString>
#include <cstdlib>
#include <cstring>

namespace {

const char* kindOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        break;
    }
    return "fatal";
}

// Qt ends the program itself after a fatal one.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    bool named = context.category != nullptr && std::strcmp(context.category, "default") != 0;
    SystemLog::log("Qt %s: %s%s%s", kindOf(type), named ? context.category : "", named ? ": " : "",
                   message.toUtf8().constData());
}

void logQtStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        logQtMessage(type, context, message);
        return;
    }
    SystemLog::log("netcheck needs a graphical display (X11 or Wayland): set DISPLAY or "
                   "WAYLAND_DISPLAY, or QT_QPA_PLATFORM for another Qt platform plugin.");
    std::_Exit(1);
}

} // namespace

void QtMessageLog::install() {
    qInstallMessageHandler(logQtMessage);
}

void QtMessageLog::installForWindowStart() {
    qInstallMessageHandler(logQtStartMessage);
}
