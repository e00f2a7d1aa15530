#include "app/RunnerAppDelegate.h"

std::shared_ptr<ViewController>
RunnerAppDelegate::makeRunner(std::shared_ptr<TimerScheduler> timers) {
    auto runner = std::make_shared<ViewController>("ViewController", std::move(timers));
    runner->setRecordFile(std::make_shared<RecordFile>(RecordFile::defaultFolder()));
    runner->removeOldRecords();
    runner->setMetrics(metrics_);
    runner->setSessionDelegate(weak_from_this());
    return runner;
}

// A failed statement counts against its own tick only: the probe scores each tick from its
// session, so a fault lasts as long as it lasts.
void RunnerAppDelegate::sqlErrorReceived(const Text&) {}

void RunnerAppDelegate::sessionFatallyDisconnected() {}
