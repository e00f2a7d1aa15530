/*
 * Drives a test run on the terminal. Launch checks the service settings if there is a notifier,
 * then builds the view, the runner and its timers, and starts the mode. The callback given to the
 * view reports the status and ends the application; termination then finishes the view and passes
 * on its exit status.
 */
#include "app/TerminalAppDelegate.h"

#include "base/SystemLog.h"
#include "eventloop/Application.h"
#include "eventloop/QtTimerScheduler.h"
#include "terminal/ServiceSettings.h"

#include <cstdlib>

bool TerminalAppDelegate::applicationDidFinishLaunchingWithOptions(Application& application,
                                                                   const LaunchOptions&) {
    notifier_ = ServiceNotifier::fromEnvironment();
    if (notifier_) {
        // Only a service reads the settings file.
        const char* password = std::getenv("TORVO_PG_PASSWORD");
        // An unset password variable is passed as no value, while one set to an empty text is
        // passed as that empty text.
        for (const std::string& line : ServiceSettings::problems(
                 ServiceSettings::file,
                 password ? std::optional<std::string_view>(password) : std::nullopt)) {
            SystemLog::write(line);
        }
    }
    terminal_ =
        std::make_shared<TerminalView>(format_, TerminalView::standardOutput, [this, &application] {
            if (notifier_) {
                notifier_->tick(ServiceNotifier::statusLine(terminal_->status()));
            }
            if (terminal_->outputClosed() || (count_ && terminal_->ticks() >= *count_)) {
                application.terminate();
            }
        });
    // The first answer at once: a terminal's user, or a script, waits for it.
    setViewController(
        makeRunner(std::make_shared<QtTimerScheduler>(QtTimerScheduler::FirstFiring::AtOnce)));
    // The view must be set before the mode starts: the runner asks the controller for its view,
    // and the first tick comes at once.
    viewController()->setView(terminal_);
    viewController()->startTimerForTestMode(mode_);
    if (notifier_) {
        notifier_->ready(ServiceNotifier::statusLine(terminal_->status()));
    }
    return true;
}

void TerminalAppDelegate::applicationWillTerminate(Application& application) {
    if (notifier_) {
        notifier_->stopping();
    }
    terminal_->finish();
    application.setExitStatus(terminal_->exitStatus());
}
