#include "app/Startup.h"

#include "base/CommandOutput.h"
#include "records/RecordFile.h"
#include "report/RecordReport.h"
#include "report/ReportCommand.h"

#include <cstdio>
#include <iostream>

int Startup::main(const CommandLine::Outcome& command, const Run& run) {
    if (command.action == CommandLine::Action::Report) {
        // The report reads the record files only: no window, no probe.
        CommandOutput output;
        std::ostream out(&output);
        int status =
            ReportCommand::print(command.report.folder.value_or(RecordFile::defaultFolder()),
                                 command.report, out, std::cerr);
        return output.finish(status, "the report");
    }
    if (command.action != CommandLine::Action::Run) {
        std::FILE* out = command.action == CommandLine::Action::Error ? stderr : stdout;
        std::fprintf(out, "%s\n", command.text.c_str());
        return command.exitStatus;
    }
    std::shared_ptr<TickMetrics> metrics;
    std::unique_ptr<MetricsServer> server;
    if (const auto& address = command.launch.metricsListen) {
        metrics =
            std::make_shared<TickMetrics>(CommandLine::versionNumber(), CommandLine::testHost());
        std::string error;
        server = MetricsServer::start(*address, metrics, error);
        if (!server) {
            // Starting again changes nothing (the service's unit stops on 2): say what to change.
            std::fprintf(stderr,
                         "netcheck: cannot serve metrics on %s: %s; give --metrics-listen a "
                         "port no other program holds and an address of this machine\n",
                         address->text().c_str(), error.c_str());
            return 2;
        }
    }
    return run(command.launch, metrics);
}
