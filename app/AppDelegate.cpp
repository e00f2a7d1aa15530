#include "app/AppDelegate.h"

#include "eventloop/QtTimerScheduler.h"
#include "window/Screen.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(Application&, const LaunchOptions&) {
    setWindow(std::make_shared<Window>(Screen::mainScreenBounds()));
    setViewController(makeRunner(std::make_shared<QtTimerScheduler>()));
    window()->setRootViewController(viewController());
    window()->makeKeyAndVisible();
    if (startMode_) {
        viewController()->startTimerForTestMode(*startMode_);
    }
    return true;
}
