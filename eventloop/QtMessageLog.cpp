/*
 * Sends Qt's messages to SystemLog through one of two handlers that share a static WindowStart.
 * While a window starts, messages that are not fatal are queued there; install() then switches to
 * the direct handler and writes the queue out, whereas a fatal message writes the advice and the
 * queue and ends the process. So installForWindowStart() belongs before Qt starts its window, and
 * install() after it.
 */
#include "eventloop/QtMessageLog.h"

#include "base/SystemLog.h"

#include <QString>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    // "default" is the category of messages logged without one, so it is left out: "Qt warning:
    // text", but "Qt warning: some.category: text" for a named one.
    bool named = context.category != nullptr && std::strcmp(context.category, "default") != 0;
    SystemLog::log("Qt %s: %s%s%s", kindOf(type), named ? context.category : "", named ? ": " : "",
                   message.toUtf8().constData());
}

// What the window's start holds back, and what to say when it finds no display.
struct WindowStart {
    std::vector<std::string> held;
    std::string withoutDisplay;
};

WindowStart& windowStart() {
    static WindowStart start;
    return start;
}

void logQtStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WindowStart& start = windowStart();
    if (type != QtFatalMsg) {
        bool named = context.category != nullptr && std::strcmp(context.category, "default") != 0;
        start.held.push_back(std::string("Qt ") + kindOf(type) + ": " +
                             (named ? std::string(context.category) + ": " : std::string()) +
                             message.toStdString());
        return;
    }
    SystemLog::log("netcheck needs a graphical display (X11 or Wayland): set DISPLAY or "
                   "WAYLAND_DISPLAY, or QT_QPA_PLATFORM for another Qt platform plugin; "
                   "without one: %s",
                   start.withoutDisplay.c_str());
    for (const std::string& line : start.held) {
        SystemLog::log("%s", line.c_str());
    }
    // Ends the process before Qt's own abort can, with status 1, and runs no destructors or exit
    // handlers.
    std::_Exit(1);
}

} // namespace

void QtMessageLog::install() {
    qInstallMessageHandler(logQtMessage);
    for (const std::string& line : windowStart().held) {
        SystemLog::log("%s", line.c_str());
    }
    // Emptied so that a second install() does not write the same lines again.
    windowStart().held.clear();
}

void QtMessageLog::installForWindowStart(std::string withoutDisplay) {
    windowStart().withoutDisplay = std::move(withoutDisplay);
    qInstallMessageHandler(logQtStartMessage);
}
