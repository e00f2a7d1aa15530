#include "AppDelegate.h"

#include "platform/QtTimerScheduler.h"
#include "platform/Screen.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(platform::Application&,
                                                           const LaunchOptions&) {
    setWindow(std::make_shared<platform::Window>(platform::Screen::mainScreenBounds()));
    setViewController(makeRunner(std::make_shared<platform::QtTimerScheduler>()));
    window()->setRootViewController(viewController());
    window()->makeKeyAndVisible();
    if (startMode_) {
        viewController()->startTimerForTestMode(*startMode_);
    }
    return true;
}
