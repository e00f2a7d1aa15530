#include "Startup.h"

#include "RecordFile.h"
#include "RecordReport.h"

#include <cstdio>
#include <iostream>

int Startup::main(const CommandLine::Outcome& command, const Run& run) {
    if (command.action == CommandLine::Action::Report) {
        // The report reads the record files only: no window, no probe.
        return RecordReport::print(RecordFile::defaultFolder(), command.report, std::cout,
                                   std::cerr);
    }
    if (command.action != CommandLine::Action::Run) {
        std::FILE* out = command.action == CommandLine::Action::Error ? stderr : stdout;
        std::fprintf(out, "%s\n", command.text.c_str());
        return command.exitStatus;
    }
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
    return run(command.launch, metrics);
}
