#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "base/StandardStream.h"
#include "pgsession/PGEnvironment.h"
#include "window/UIApplicationMain.h"

// netcheck-window: the window, idle or already running the mode asked for; started by netcheck
// with the command line it was given.
int main(int argc, char** argv) {
    StandardStream::fillClosedDescriptors();
    PGEnvironment::removeTargetVariables();
    return Startup::main(
        CommandLine::parse(argc, argv),
        [&](const CommandLine::Launch& launch, const std::shared_ptr<TickMetrics>& metrics) {
            return UIApplicationMain(
                argc, argv, [&] { return std::make_shared<AppDelegate>(launch.mode, metrics); },
                CommandLine::withoutDisplay(launch));
        });
}
