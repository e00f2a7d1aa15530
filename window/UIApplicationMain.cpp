/*
 * Starts the Qt application, gives the shared Application its delegate and stays in the event loop
 * until that ends. While the loop runs, Qt's state changes become delegate calls, worked out by
 * comparing each new state with the one before it.
 */
#include "window/UIApplicationMain.h"

#include "eventloop/QtMessageLog.h"

#include <QApplication>

namespace {

// Inactive still counts as foreground, so going from active to inactive resigns active without
// entering the background.
bool inForeground(Qt::ApplicationState state) {
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

} // namespace

int UIApplicationMain(int argc, char** argv, const Application::DelegateFactory& makeDelegate,
                      const std::string& withoutDisplay) {
    // Has to precede the QApplication constructor, which itself ends the program when no platform
    // plugin can start.
    QtMessageLog::installForWindowStart(withoutDisplay);
    QApplication qtApplication(argc, argv);
    QtMessageLog::install();
    Application& application = Application::sharedApplication();
    application.setDelegate(makeDelegate());

    Qt::ApplicationState previous = QGuiApplication::applicationState();
    QObject::connect(&qtApplication, &QGuiApplication::applicationStateChanged,
                     [&application, &previous](Qt::ApplicationState state) {
                         auto delegate = application.delegate();
                         if (!delegate) {
                             return;
                         }
                         // The order of these checks pairs the events: active to suspended resigns
                         // active, then enters the background; suspended to active enters the
                         // foreground, then becomes active.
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
