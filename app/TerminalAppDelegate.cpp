#include "app/TerminalAppDelegate.h"

#include "eventloop/Application.h"
#include "eventloop/QtTimerScheduler.h"

bool TerminalAppDelegate::applicationDidFinishLaunchingWithOptions(Application& application,
                                                                   const LaunchOptions&) {
    terminal_ =
        std::make_shared<TerminalView>(format_, TerminalView::standardOutput, [this, &application] {
            if (terminal_->outputClosed() || (count_ && terminal_->ticks() >= *count_)) {
                application.terminate();
            }
        });
    setViewController(makeRunner(std::make_shared<QtTimerScheduler>()));
    viewController()->setView(terminal_);
    viewController()->startTimerForTestMode(mode_);
    return true;
}

void TerminalAppDelegate::applicationWillTerminate(Application& application) {
    terminal_->finish();
    application.setExitStatus(terminal_->exitStatus());
}
