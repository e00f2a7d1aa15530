#include "AppDelegate.h"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(platform::Application&,
                                                           const LaunchOptions&) {
    setWindow(std::make_shared<platform::Window>(platform::Screen::mainScreenBounds()));
    setViewController(makeRunner());
    window()->setRootViewController(viewController());
    window()->makeKeyAndVisible();
    if (startMode_) {
        viewController()->startTimerForTestMode(*startMode_);
    }
    return true;
}

std::shared_ptr<ViewController> AppDelegate::makeRunner() const {
    auto runner = std::make_shared<ViewController>("ViewController",
                                                   std::make_shared<platform::QtTimerScheduler>());
    runner->setRecordFile(std::make_shared<RecordFile>(RecordFile::defaultFolder()));
    runner->removeOldRecords();
    runner->setMetrics(metrics_);
    return runner;
}

// A failed statement counts against its own tick only: the probe scores each tick from its
// session, so a fault lasts as long as it lasts.
void AppDelegate::sqlErrorReceived(const Text&) {}

void AppDelegate::sessionFatallyDisconnected() {}
