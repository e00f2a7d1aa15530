#include "AppDelegate.h"
#include "CommandLine.h"
#include "PGEnvironment.h"
#include "Startup.h"
#include "platform/Application.h"

// netcheck-window: the window, idle or already running the mode asked for; started by netcheck
// with the command line it was given.
int main(int argc, char** argv) {
    PGEnvironment::removeTargetVariables();
    return Startup::main(CommandLine::parse(argc, argv),
                         [&](const CommandLine::Launch& launch,
                             const std::shared_ptr<platform::TickMetrics>& metrics) {
                             return platform::Application::UIApplicationMain(argc, argv, [&] {
                                 return std::make_shared<AppDelegate>(launch.mode, metrics);
                             });
                         });
}
