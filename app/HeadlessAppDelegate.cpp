#include "HeadlessAppDelegate.h"

#include "platform/Application.h"
#include "platform/QtTimerScheduler.h"

bool HeadlessAppDelegate::applicationDidFinishLaunchingWithOptions(
    platform::Application& application, const LaunchOptions&) {
    notifier_ = platform::ServiceNotifier::fromEnvironment();
    terminal_ = std::make_shared<platform::TerminalView>(
        format_, platform::TerminalView::standardOutput, [this, &application] {
            if (notifier_) {
                notifier_->tick(platform::ServiceNotifier::statusLine(terminal_->status()));
            }
            if (terminal_->outputClosed() || (count_ && terminal_->ticks() >= *count_)) {
                application.terminate();
            }
        });
    setViewController(makeRunner(std::make_shared<platform::QtTimerScheduler>()));
    viewController()->setView(terminal_);
    viewController()->startTimerForTestMode(mode_);
    if (notifier_) {
        notifier_->ready(platform::ServiceNotifier::statusLine(terminal_->status()));
    }
    return true;
}

void HeadlessAppDelegate::applicationWillTerminate(platform::Application& application) {
    if (notifier_) {
        notifier_->stopping();
    }
    terminal_->finish();
    application.setExitStatus(terminal_->exitStatus());
}
