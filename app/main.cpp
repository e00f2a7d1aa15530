#include "AppDelegate.h"
#include "CommandLine.h"
#include "DiagnosisRunner.h"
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

// Each layer to the test host once, its line printed as soon as it is known.
int diagnose(platform::TerminalView::Format format) {
    bool json = format == platform::TerminalView::Format::Json;
    auto printStep = [json](const DiagnosisLadder& sofar) {
        if (!json) {
            std::cout << sofar.stepLine(sofar.steps().back()) << std::endl;
        }
    };
    DiagnosisLadder ladder = DiagnosisRunner::run(CommandLine::testHost(), ::poll, printStep);
    std::cout << (json ? ladder.toJson() : ladder.verdictLine()) << std::endl;
    return ladder.exitStatus();
}

// The window, idle or already running the mode asked for.
int runWindow(int argc, char** argv, const CommandLine::Launch& launch,
              const std::shared_ptr<platform::TickMetrics>& metrics) {
    return platform::Application::UIApplicationMain(
        argc, argv, [&] { return std::make_shared<AppDelegate>(launch.mode, metrics); });
}

// No window and no display: the same runner, its ticks as lines on standard output.
int runHeadless(int argc, char** argv, const CommandLine::Launch& launch,
                const std::shared_ptr<platform::TickMetrics>& metrics) {
    return platform::Application::runHeadless(argc, argv, [&] {
        return std::make_shared<HeadlessAppDelegate>(*launch.mode, launch.count, launch.format,
                                                     metrics);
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
    if (command.action == CommandLine::Action::Diagnose) {
        return diagnose(command.launch.format);
    }
    if (command.action != CommandLine::Action::Run) {
        std::FILE* out = command.action == CommandLine::Action::Error ? stderr : stdout;
        std::fprintf(out, "%s\n", command.text.c_str());
        return command.exitStatus;
    }
    // The metrics server listens before any window opens, so that an address it cannot have
    // ends the program at once.
    std::shared_ptr<platform::TickMetrics> metrics;
    std::unique_ptr<platform::MetricsServer> server;
    if (const auto& address = command.launch.metricsListen) {
        metrics = std::make_shared<platform::TickMetrics>(CommandLine::versionNumber(),
                                                          CommandLine::testHost());
        std::string error;
        server = platform::MetricsServer::start(*address, metrics, error);
        if (!server) {
            std::fprintf(stderr, "netcheck: cannot serve metrics on %s: %s\n",
                         address->text().c_str(), error.c_str());
            return 2;
        }
    }
    return command.launch.headless ? runHeadless(argc, argv, command.launch, metrics)
                                   : runWindow(argc, argv, command.launch, metrics);
}
