#pragma once

#include "metrics/MetricsServer.h"
#include "report/RecordReport.h"
#include "terminal/TerminalView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The program's own arguments: --help and --version, which need no display; the mode to start
// with and the terminal's options; and Qt's own options, which are left for Qt. Nothing here
// changes what a mode probes.
class CommandLine {
  public:
    enum class Action { Run, Help, Version, Error, Report, Diagnose };
    // How a run starts.
    struct Launch {
        std::optional<int32_t> mode; // started at launch, as if its key had been pressed
        bool headless = false;       // no window: a line per tick on standard output
        std::optional<int> count;    // headless: end after this many ticks
        TerminalView::Format format = TerminalView::Format::Text;
        // Where /metrics is served; not at all when none.
        std::optional<MetricsServer::Address> metricsListen;
    };
    struct Outcome {
        Action action;
        // What to print: the help, the version line, or the error and its hint.
        std::string text;
        int exitStatus;
        // How a run starts; for Diagnose, only its format.
        Launch launch = {};
        RecordReport::Options report = {}; // what --report asks for
    };

    static Outcome parse(int argc, const char* const* argv);
    static std::string version();
    // The version number and the test host this netcheck was built with.
    static std::string versionNumber();
    static std::string testHost();
    static std::string help();
    // --report and its options, which need no display either.
    static std::string reportHelp();

  private:
    // Reads the arguments of a command that stands apart (--report, --diagnose): the command
    // itself is passed over and --help answers; read takes each other argument (moving i onto
    // a value it takes) and gives the outcome that ends the reading, if any.
    using ArgumentReader = std::function<std::optional<Outcome>(std::string_view argument, int& i)>;
    static std::optional<Outcome> readArguments(std::string_view command, int argc,
                                                const char* const* argv,
                                                const ArgumentReader& read);
    static Outcome parseReport(int argc, const char* const* argv);
    static Outcome parseDiagnose(int argc, const char* const* argv);
};
