#include "eventloop/Application.h"

#include "eventloop/QtMessageLog.h"
#include "eventloop/TerminationSignals.h"

#include <QCoreApplication>
#include <csignal>

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

int Application::runHeadless(int argc, char** argv, const DelegateFactory& makeDelegate) {
    // A reader that goes away shows as EPIPE on the write, not as a signal that kills.
    std::signal(SIGPIPE, SIG_IGN);
    QtMessageLog::install();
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
