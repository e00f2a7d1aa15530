#include "AppDelegate.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(platform::Application&,
                                                           const LaunchOptions&) {
    setWindow(std::make_shared<platform::Window>(platform::Screen::mainScreenBounds()));
    setViewController(std::make_shared<ViewController>(
        "ViewController", std::make_shared<platform::QtTimerScheduler>()));
    window()->setRootViewController(viewController());
    window()->makeKeyAndVisible();
    return true;
}

void AppDelegate::sqlErrorReceived(const Text&) {
    ViewController::setSessionErrorFlag();
}

void AppDelegate::sessionFatallyDisconnected() {
    ViewController::setSessionErrorFlag();
}
