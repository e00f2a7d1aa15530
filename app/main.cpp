#include "AppDelegate.h"
#include "CommandLine.h"
#include "HeadlessAppDelegate.h"
#include "PGEnvironment.h"
#include "RecordFile.h"
#include "RecordReport.h"

#include <cstdio>
#include <iostream>

namespace {

// The report reads the record files only: no window, no probe.
int report(const RecordReport::Options& options) {
    return RecordReport::print(RecordFile::defaultFolder(), options, std::cout, std::cerr);
}

// The window, idle or already running the mode asked for.
int runWindow(int argc, char** argv, const CommandLine::Launch& launch) {
    return platform::Application::UIApplicationMain(
        argc, argv, [&launch] { return std::make_shared<AppDelegate>(launch.mode); });
}

// No window and no display: the same runner, its ticks as lines on standard output.
int runHeadless(int argc, char** argv, const CommandLine::Launch& launch) {
    return platform::Application::runHeadless(argc, argv, [&launch] {
        return std::make_shared<HeadlessAppDelegate>(*launch.mode, launch.count, launch.format);
    });
}

} // namespace

int main(int argc, char** argv) {
    // The test host alone decides where the probe goes, whatever libpq's variables say.
    PGEnvironment::removeTargetVariables();
    CommandLine::Outcome command = CommandLine::parse(argc, argv);
    if (command.action == CommandLine::Action::Report) {
        return report(command.report);
    }
    if (command.action != CommandLine::Action::Run) {
        std::FILE* out = command.action == CommandLine::Action::Error ? stderr : stdout;
        std::fprintf(out, "%s\n", command.text.c_str());
        return command.exitStatus;
    }
    return command.launch.headless ? runHeadless(argc, argv, command.launch)
                                   : runWindow(argc, argv, command.launch);
}
