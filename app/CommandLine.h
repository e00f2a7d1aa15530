#pragma once

#include "metrics/MetricsServer.h"
#include "report/RecordReport.h"
#include "terminal/TerminalView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The program's own arguments: --help and --version, which need no display; the command (the
// window, --headless, --report or --diagnose) and its options, an option given to a command
// that does not take it being an error that names the commands that do; and Qt's own options,
// which are left for Qt. Nothing here changes what a mode probes.
class CommandLine {
  public:
    enum class Action { Run, Help, Version, Error, Report, Diagnose };
    // How a run starts.
    struct Launch {
        std::optional<int32_t> mode; // started at launch, as if its key had been pressed
        bool headless = false;       // no window: a line per tick on standard output
        std::optional<int> count;    // headless: end after this many ticks
        TerminalView::Format format = TerminalView::Format::Text;
        // The log lines on a terminal too, where they would go to the system log only.
        bool verbose = false;
        // Where /metrics is served; not at all when none.
        std::optional<MetricsServer::Address> metricsListen;
    };
    struct Outcome {
        Action action;
        // What to print: the help, the version line, or the error and its hint.
        std::string text;
        int exitStatus;
        // How a run starts; for Diagnose, only its format and verbose.
        Launch launch = {};
        RecordReport::Options report = {}; // what --report asks for
    };

    static Outcome parse(int argc, const char* const* argv);
    static std::string version();
    // The version number and the test host this netcheck was built with.
    static std::string versionNumber();
    static std::string testHost();
    static std::string help();
    // What works without a display, for the window's start to name when it finds none:
    // "netcheck --headless --mode select (...) or netcheck --diagnose (...)".
    static std::string withoutDisplay(const Launch& launch);
    // --report and its options, which need no display either.
    static std::string reportHelp();
};
