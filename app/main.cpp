#include "AppDelegate.h"
#include "CommandLine.h"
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
    return platform::Application::UIApplicationMain(argc, argv,
                                                    [] { return std::make_shared<AppDelegate>(); });
}
