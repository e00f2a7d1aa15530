#include "AppDelegate.h"

#include <chrono>

bool AppDelegate::applicationDidFinishLaunchingWithOptions(platform::Application&,
                                                           const LaunchOptions&) {
    setWindow(std::make_shared<platform::Window>(platform::Screen::mainScreenBounds()));
    setViewController(std::make_shared<ViewController>(
        "ViewController", std::make_shared<platform::QtTimerScheduler>()));
    auto records = std::make_shared<RecordFile>(RecordFile::defaultFolder());
    records->removeOld(std::chrono::system_clock::now());
    viewController()->setRecordFile(records);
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
