#include "eventloop/Application.h"

#include "eventloop/QtMessageLog.h"
#include "eventloop/TerminationSignals.h"

#include <QCoreApplication>
#include <clocale>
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
    // Qt's application has set the C library's locale to the user's: every number netcheck
    // writes (lines, records, the log, the panel) keeps the C locale's point, as the report and
    // the diagnosis, which run without Qt, write it.
    std::setlocale(LC_NUMERIC, "C");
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
