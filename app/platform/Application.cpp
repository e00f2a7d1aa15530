#include "platform/Application.h"

#include <QApplication>

namespace platform {
namespace {

bool inForeground(Qt::ApplicationState state) {
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

} // namespace

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

int Application::UIApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate) {
    QApplication qtApplication(argc, argv);
    Application& application = sharedApplication();
    application.setDelegate(makeDelegate());

    Qt::ApplicationState previous = QGuiApplication::applicationState();
    QObject::connect(&qtApplication, &QGuiApplication::applicationStateChanged,
                     [&application, &previous](Qt::ApplicationState state) {
                         auto delegate = application.delegate();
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
    QObject::connect(&qtApplication, &QCoreApplication::aboutToQuit, [&application] {
        application.delegate()->applicationWillTerminate(application);
    });

    application.delegate()->applicationDidFinishLaunchingWithOptions(application, {});
    int status = QApplication::exec();
    // Windows and timers must go while the Qt application still exists.
    application.setDelegate(nullptr);
    return status;
}

} // namespace platform
