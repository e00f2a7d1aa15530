#include "platform/Application.h"

#include "SystemLog.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

bool inForeground(Qt::ApplicationState state) {
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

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

// Qt's own messages take the form of every other line: prefix, escapes, syslog. Qt ends the
// program itself after a fatal one.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    bool named = context.category != nullptr && std::strcmp(context.category, "default") != 0;
    SystemLog::log("Qt %s: %s%s%s", kindOf(type), named ? context.category : "", named ? ": " : "",
                   message.toUtf8().constData());
}

// While Qt starts, a fatal message means that no platform plugin found a display; Qt would
// advise reinstalling. Say what is missing instead.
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

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

int Application::UIApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate) {
    qInstallMessageHandler(logQtStartMessage);
    QApplication qtApplication(argc, argv);
    qInstallMessageHandler(logQtMessage);
    Application& application = sharedApplication();
    application.setDelegate(makeDelegate());

    Qt::ApplicationState previous = QGuiApplication::applicationState();
    QObject::connect(&qtApplication, &QGuiApplication::applicationStateChanged,
                     [&application, &previous](Qt::ApplicationState state) {
                         auto delegate = application.delegate();
                         if (!delegate) {
                             return;
                         }
                         if (previous == Qt::ApplicationActive) {
                             delegate->applicationWillResignActive(application);
                         }
                         if (inForeground(previous) && !inForeground(state)) {
                             delegate->applicationDidEnterBackground(application);
                         }
                         if (!inForeground(previous) && inForeground(state)) {
                             delegate->applicationWillEnterForeground(application);
                         }
                         if (state == Qt::ApplicationActive) {
                             delegate->applicationDidBecomeActive(application);
                         }
                         previous = state;
                     });
    return application.run();
}

int Application::runHeadless(int argc, char** argv, const DelegateFactory& makeDelegate) {
    // A reader that goes away shows as EPIPE on the write, not as a signal that kills.
    std::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler(logQtMessage);
    QCoreApplication qtApplication(argc, argv);
    Application& application = sharedApplication();
    TerminationSignals terminationSignals([&application] { application.terminate(); });
    application.setDelegate(makeDelegate());
    return application.run();
}

void Application::terminate() {
    QCoreApplication::quit();
}

int Application::run() {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] {
        if (auto delegate = this->delegate()) {
            delegate->applicationWillTerminate(*this);
        }
    });
    if (auto delegate = this->delegate()) {
        delegate->applicationDidFinishLaunchingWithOptions(*this, {});
    }
    int status = QCoreApplication::exec();
    // Windows and timers must go while the Qt application still exists.
    setDelegate(nullptr);
    return status != 0 ? status : exitStatus_;
}

} // namespace platform
