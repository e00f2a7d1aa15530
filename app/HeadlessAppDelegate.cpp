#include "HeadlessAppDelegate.h"

#include "platform/Application.h"
#include "platform/QtTimerScheduler.h"

bool HeadlessAppDelegate::applicationDidFinishLaunchingWithOptions(
    platform::Application& application, const LaunchOptions&) {
    terminal_ = std::make_shared<platform::TerminalView>(
        format_, platform::TerminalView::standardOutput, [this, &application] {
            if (terminal_->outputClosed() || (count_ && terminal_->ticks() >= *count_)) {
                application.terminate();
            }
        });
    // The first answer at once: a terminal's user, or a script, waits for it.
    setViewController(makeRunner(std::make_shared<platform::QtTimerScheduler>(
        platform::QtTimerScheduler::FirstFiring::AtOnce)));
    viewController()->setView(terminal_);
    viewController()->startTimerForTestMode(mode_);
    return true;
}

void HeadlessAppDelegate::applicationWillTerminate(platform::Application& application) {
    terminal_->finish();
    application.setExitStatus(terminal_->exitStatus());
}
