#include "app/CommandLine.h"
#include "app/Startup.h"
#include "app/TerminalAppDelegate.h"
#include "app/WindowProgram.h"
#include "base/CommandOutput.h"
#include "base/StandardStream.h"
#include "base/SystemLog.h"
#include "diagnosis/DiagnosisRunner.h"
#include "eventloop/Application.h"
#include "pgsession/PGEnvironment.h"

#include <ostream>

namespace {

// Each layer to the test host once, its line printed as soon as it is known.
int diagnose(TerminalView::Format format) {
    bool json = format == TerminalView::Format::Json;
    CommandOutput output;
    std::ostream out(&output);
    auto printStep = [json, &out](const DiagnosisLadder& sofar) {
        if (!json) {
            out << sofar.stepLine(sofar.steps().back()) << '\n';
        }
    };
    DiagnosisLadder ladder = DiagnosisRunner::run(CommandLine::testHost(), ::poll, printStep);
    out << (json ? ladder.toJson() : ladder.verdictLine()) << '\n';
    return output.finish(ladder.exitStatus(), "the diagnosis");
}

} // namespace

// netcheck: the terminal's program, which hands a run with a window to netcheck-window.
int main(int argc, char** argv) {
    StandardStream::fillClosedDescriptors();
    // The test host alone decides where the probe goes, whatever libpq's variables say.
    PGEnvironment::removeTargetVariables();
    CommandLine::Outcome command = CommandLine::parse(argc, argv);
    if (command.action == CommandLine::Action::Run && !command.launch.headless) {
        // Before the metrics server listens: the window program serves them itself.
        return WindowProgram::exec(argv);
    }
    // A terminal shows the results; the log lines go to the system log, unless asked for.
    SystemLog::setQuietTerminal(!command.launch.verbose);
    if (command.action == CommandLine::Action::Diagnose) {
        return diagnose(command.launch.format);
    }
    // No window and no display: the same runner, its ticks as lines on standard output.
    return Startup::main(command, [&](const CommandLine::Launch& launch,
                                      const std::shared_ptr<TickMetrics>& metrics) {
        return Application::runHeadless(argc, argv, [&] {
            return std::make_shared<TerminalAppDelegate>(*launch.mode, launch.count, launch.format,
                                                         metrics);
        });
    });
}
