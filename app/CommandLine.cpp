#include "app/CommandLine.h"

#include "app/ViewController.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "model/ScoreWindow.h"
#include "records/RecordFile.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

struct QtOption {
    std::string_view name;
    bool takesValue;
};

// The options QApplication takes for itself (QGuiApplication's, the xcb plugin's, QApplication's).
constexpr std::array<QtOption, 23> qtOptions = {{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowtitle", true},
    {"title", true},
    {"qwindowicon", true},
    {"icon", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
    {"visual", true},
    {"qmljsdebugger", true},
    {"fontengine", true},
}};

// Qt takes "-name", "--name", "-name=value" and "-name value".
const QtOption* qtOption(std::string_view argument, bool& valueAttached) {
    if (!argument.starts_with('-')) {
        return nullptr;
    }
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    size_t equals = argument.find('=');
    valueAttached = equals != std::string_view::npos;
    std::string_view name = argument.substr(0, equals);
    for (const QtOption& option : qtOptions) {
        if (option.name == name && (option.takesValue || !valueAttached)) {
            return &option;
        }
    }
    return nullptr;
}

// The one line of a usage error.
std::string usageError(const std::string& problem) {
    return "netcheck: " + problem + "; try 'netcheck --help'";
}

// An argument as the user may see it: escaped and cut, for it may be any bytes at all.
std::string shown(std::string_view argument) {
    return SystemLog::printable(argument.substr(0, 200));
}

// "--mode takes http, reachability or select, not 'ftp'": the one form of a wrong value.
std::string wrongValue(std::string_view option, std::string_view wanted, std::string_view value) {
    return usageError(std::string(option) + " takes " + std::string(wanted) + ", not '" +
                      shown(value) + "'");
}

// What netcheck is asked to do; each option names the commands that take it.
enum Command : unsigned { Window = 1, Headless = 2, Report = 4, Diagnose = 8 };

struct Option {
    std::string_view name;
    bool takesValue;
    unsigned commands;
};

constexpr std::array<Option, 11> options = {{
    {"--headless", false, Headless},
    {"--report", false, Report},
    {"--diagnose", false, Diagnose},
    {"--mode", true, Window | Headless | Report},
    {"--count", true, Headless},
    {"--format", true, Headless | Report | Diagnose},
    {"--metrics-listen", true, Window | Headless},
    {"--day", true, Report},
    {"--verbose", false, Headless | Diagnose},
    {"--system", false, Report},
    {"--records", true, Report},
}};

bool isCommand(const Option& option) {
    return option.name == "--headless" || option.name == "--report" || option.name == "--diagnose";
}

// "the window or --headless": the commands that take an option, as the user names them.
std::string commandNames(unsigned commands) {
    std::vector<std::string_view> names;
    for (auto [command, name] :
         {std::pair{Window, "the window"}, std::pair{Headless, "--headless"},
          std::pair{Report, "--report"}, std::pair{Diagnose, "--diagnose"}}) {
        if ((commands & command) != 0) {
            names.push_back(name);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += std::string(i == 0                  ? ""
                            : i + 1 == names.size() ? " or "
                                                    : ", ") +
                std::string(names[i]);
    }
    return text;
}

// The option argv[i] is, given as "--name", "--name=VALUE" or "--name VALUE"; none when it is
// none of them. value: what it was given, empty when that is missing; i moves onto a value
// that stands apart.
const Option* optionAt(int argc, const char* const* argv, int& i, std::string_view& value) {
    std::string_view argument = argv[i];
    for (const Option& option : options) {
        if (argument == option.name) {
            if (option.takesValue && i + 1 < argc) {
                value = argv[++i];
            }
            return &option;
        }
        if (option.takesValue && argument.starts_with(option.name) &&
            argument.substr(option.name.size()).starts_with('=')) {
            value = argument.substr(option.name.size() + 1);
            return &option;
        }
    }
    return nullptr;
}

bool isHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

// A tick count: a whole number from 1, digits only.
std::optional<int> tickCount(std::string_view text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int count = std::stoi(std::string(text));
    return count >= 1 ? std::optional(count) : std::nullopt;
}

// The command the arguments name: the window unless one of the others; a usage line when
// they name two.
std::variant<Command, std::string> commandOf(int argc, const char* const* argv) {
    std::optional<std::pair<Command, std::string_view>> found;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        Command command = argument == "--headless"   ? Headless
                          : argument == "--report"   ? Report
                          : argument == "--diagnose" ? Diagnose
                                                     : Window;
        if (command == Window || (found && found->first == command)) {
            continue;
        }
        if (found) {
            return usageError(std::string(found->second) + " and " + std::string(argument) +
                              " are two commands: give one");
        }
        found = std::pair(command, argument);
    }
    return found ? found->first : Window;
}

// The terminal's formats: text or json.
std::optional<TerminalView::Format> terminalFormat(std::string_view text) {
    if (text == "text") {
        return TerminalView::Format::Text;
    }
    if (text == "json") {
        return TerminalView::Format::Json;
    }
    return std::nullopt;
}

} // namespace

std::string CommandLine::version() {
    return TextFormat::format("netcheck %s (test host %s)", NETCHECK_VERSION, NETCHECK_TEST_HOST);
}

std::string CommandLine::versionNumber() {
    return NETCHECK_VERSION;
}

std::string CommandLine::testHost() {
    return NETCHECK_TEST_HOST;
}

std::string CommandLine::withoutDisplay(const Launch& launch) {
    std::string mode = launch.mode ? ViewController::modeName(*launch.mode) : "";
    return "netcheck --headless --mode " +
           (mode.empty() ? std::string("MODE (http, reachability or select)") : mode) +
           " ticks in the terminal, netcheck --diagnose finds the broken layer";
}

std::string CommandLine::help() {
    // The modes in the words of the window's idle screen.
    std::string modes;
    const RunStatus::Mode select = ProbeModes::of(ProbeModes::select, NETCHECK_TEST_HOST);
    for (const RunStatus::Mode& mode : ProbeModes::all(NETCHECK_TEST_HOST)) {
        modes += TextFormat::format("  %d  %-14s %s\n                    %s\n", mode.number,
                                    mode.title.c_str(), mode.target.c_str(), mode.check.c_str());
    }
    return TextFormat::format(
        "Usage: netcheck [--mode MODE] [--metrics-listen ADDRESS:PORT] [Qt options]\n"
        "       netcheck --headless --mode MODE [--count N] [--format text|json]\n"
        "                [--metrics-listen ADDRESS:PORT] [--verbose]\n"
        "       netcheck --report [--day DAY]... [--mode MODE] [--format text|json|html]\n"
        "                [--system | --records FOLDER]\n"
        "       netcheck --diagnose [--format text|json] [--verbose]\n"
        "       netcheck --help | --version\n"
        "\n"
        "Can this device reach the test server right now, and how reliably? netcheck probes\n"
        "one test host, %s, fixed when it was built, once a second in the mode chosen:\n"
        "\n"
        "%s"
        "\n"
        "Press the button or its key. From the fifth run on the background shows a score\n"
        "from 0 to %d: %s.\n"
        "\n"
        "  --mode MODE      start MODE at launch, as if its key had been pressed\n"
        "  --headless       no window and no display: the same probes, log and records, and a\n"
        "                   line per tick on standard output, the first at once; needs --mode\n"
        "  --count N        with --headless: end after N ticks (default: run until stopped)\n"
        "  --format FORMAT  with --headless: text (default), or json: each tick's line of the\n"
        "                   record file\n"
        "  --verbose        with --headless or --diagnose: the log lines on a terminal too;\n"
        "                   without it a terminal shows only the results while the system log\n"
        "                   takes the log lines\n"
        "  --metrics-listen ADDRESS:PORT\n"
        "                   serve the ticks as Prometheus metrics on\n"
        "                   http://ADDRESS:PORT/metrics; PORT alone: on loopback (127.0.0.1);\n"
        "                   ADDRESS alone: port %d. Any other address lets every host that\n"
        "                   reaches it read the metrics\n"
        "  --diagnose       walk the layers to the test host once, in order, each within its\n"
        "                   own limit: link and route, TCP connect to port 80, HTTP GET, TCP\n"
        "                   connect to 9567, PostgreSQL login, SELECT 1; a line each (--format\n"
        "                   json: one object) and the first broken layer. Exit status 0 when\n"
        "                   every layer passed, 1 when one failed. In the window: the\n"
        "                   Diagnose button or key D\n"
        "  --help           show this text and exit\n"
        "  --version        show the version and the test host and exit\n"
        "  Qt options       with the window: Qt's own, such as -platform NAME\n"
        "\n"
        "netcheck --headless --mode select --count 8, the server stopped after the fourth:\n"
        "\n"
        "  19:45:13  select  ok  18 ms\n"
        "  19:45:14  select  Connection refused  0.28 ms  Unstable 3/5\n"
        "  ...\n"
        "  19:45:17  select  Connection refused  0.40 ms  Down 0/5\n"
        "\n"
        "  --- %s %s ---\n"
        "  4 of 8 ok, 50.0%% loss\n"
        "  median 17 ms, p95 18 ms\n"
        "  longest outage 4 ticks (4.0 s)\n"
        "\n"
        "A headless run ends after N ticks, or on Ctrl-C, SIGTERM or SIGHUP once the tick under\n"
        "way has ended, and then (text) prints the run's numbers. Exit status: 0 when the last\n"
        "tick was ok; 1 when it failed, no tick ran or standard output was closed, and when the\n"
        "window finds no display; 2 for a usage or configuration error (an unknown option or\n"
        "value, an option the command does not take, a metrics address that cannot be\n"
        "listened on).\n"
        "\n"
        "Environment:\n"
        "  TORVO_PG_PASSWORD  the database password; unset or empty: PGPASSWORD or ~/.pgpass\n"
        "  XDG_STATE_HOME     where the tick records go; unset: ~/.local/state\n"
        "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
        "                     where the window is shown; --headless reads none of them\n"
        "  NOTIFY_SOCKET, WATCHDOG_USEC, WATCHDOG_PID\n"
        "                     set by systemd: --headless tells it READY=1, WATCHDOG=1 after\n"
        "                     each tick and STATUS= the state line\n"
        "  JOURNAL_STREAM     set by systemd: lines go to the journal with fields\n"
        "                     (journalctl NETCHECK_CLASS=timeout, -p warning)\n"
        "\n"
        "Every run writes its counts and any failure as log lines to syslog (the journal) and\n"
        "to standard error, never the password; --headless and --diagnose leave them off a\n"
        "terminal unless --verbose while syslog takes them. The window needs a graphical\n"
        "display (X11 or Wayland).\n"
        "\n"
        "Every tick leaves a record (why it failed, how long each phase took) as one JSON\n"
        "line in $XDG_STATE_HOME/netcheck/ticks-YYYY-MM-DD.jsonl (~/.local/state/netcheck/\n"
        "when XDG_STATE_HOME is unset): one file per UTC day, kept %d days, at most %lld MiB\n"
        "a day.\n",
        NETCHECK_TEST_HOST, modes.c_str(), ScoreWindow::highest, ScoreWindow::legend().c_str(),
        MetricsServer::defaultPort, select.title.c_str(), select.target.c_str(),
        RecordFile::keptDays, static_cast<long long>(RecordFile::longestFile >> 20));
}

std::string CommandLine::reportHelp() {
    return "\n"
           "netcheck --report reads the tick records back (no display needed) and prints per\n"
           "mode run its start and end, ticks, ok, loss, the median and p95 latency of the ok\n"
           "ticks, and every outage (failed ticks in a row) with its start, length, first\n"
           "failure and next step.\n"
           "\n"
           "  --report           report on a UTC day's records (today's unless --day)\n"
           "  --day DAY          a UTC day to read: today, yesterday or YYYY-MM-DD; may be\n"
           "                     given again for more days\n"
           "  --mode MODE        only the runs of http, reachability or select\n"
           "  --format FORMAT    text (local times; the default), json (one JSON document,\n"
           "                     RFC 3339 UTC times) or html (one page: each day and mode\n"
           "                     as a strip of its minutes, its latency and its outages)\n"
           "  --system           the service's records (netcheck@MODE), in\n"
           "                     /var/lib/netcheck/netcheck: for root and the group netcheck\n"
           "  --records FOLDER   the records in FOLDER (default: $XDG_STATE_HOME/netcheck)\n"
           "\n"
           "Exit status 0; 1 when there is no record folder or no record; 2 for a bad option.\n"
           "\n"
           "  $ netcheck --report --day 2026-12-15 --mode select\n"
           "  ...\n"
           "  select run a07e33c9d1f2b845, pid 4242, host 10.0.0.5\n"
           "    2026-12-15 14:07:16 to 2026-12-15 14:22:15, 900 ticks\n"
           "    887 of 900 ok, 1.4% loss, median 19 ms, p95 24 ms\n"
           "    outage at 2026-12-15 14:13:56: 12 ticks, 12.0 s, refused (Connection refused)\n"
           "      next: Nothing on 10.0.0.5 accepts connections on port 9567: start the ...\n";
}

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (isHelp(argv[i])) {
            return {Action::Help, help() + reportHelp(), 0};
        }
        if (std::string_view(argv[i]) == "--version") {
            return {Action::Version, version(), 0};
        }
    }
    auto named = commandOf(argc, argv);
    if (auto* error = std::get_if<std::string>(&named)) {
        return {Action::Error, *error, 2};
    }
    const Command command = std::get<Command>(named);
    Outcome outcome{command == Report     ? Action::Report
                    : command == Diagnose ? Action::Diagnose
                                          : Action::Run,
                    "", 0};
    Launch& launch = outcome.launch;
    launch.headless = command == Headless;
    auto fail = [](std::string line) { return Outcome{Action::Error, std::move(line), 2}; };
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string_view value;
        const Option* option = optionAt(argc, argv, i, value);
        if (option == nullptr) {
            bool valueAttached = false;
            const QtOption* qt = qtOption(argument, valueAttached);
            if (qt == nullptr) {
                return fail(usageError("unknown argument '" + shown(argument) + "'"));
            }
            if ((command & (Window | Headless)) == 0) {
                return fail(usageError(shown(argument) + " works only with " +
                                       commandNames(Window | Headless)));
            }
            if (qt->takesValue && !valueAttached && i + 1 < argc) {
                ++i; // Qt's, as Qt reads it
            }
            continue;
        }
        if ((option->commands & command) == 0) {
            return fail(usageError(std::string(option->name) + " works only with " +
                                   commandNames(option->commands)));
        }
        if (isCommand(*option)) {
            continue;
        }
        if (option->name == "--verbose") {
            launch.verbose = true;
            continue;
        }
        if (option->name == "--system") {
            outcome.report.folder = RecordFile::serviceFolder;
            continue;
        }
        if (value.empty()) {
            return fail(usageError(std::string(option->name) + " needs a value"));
        }
        if (option->name == "--mode") {
            launch.mode = ViewController::modeNamed(value);
            if (!launch.mode) {
                return fail(wrongValue("--mode", "http, reachability or select", value));
            }
            if (command == Report) {
                outcome.report.mode = std::string(value);
            }
        } else if (option->name == "--count") {
            launch.count = tickCount(value);
            if (!launch.count) {
                return fail(wrongValue("--count", "a whole number of ticks from 1", value));
            }
        } else if (option->name == "--format" && command == Report) {
            auto format = RecordReport::formatNamed(value);
            if (!format) {
                return fail(wrongValue("--format", "text, json or html", value));
            }
            outcome.report.format = *format;
        } else if (option->name == "--format") {
            auto format = terminalFormat(value);
            if (!format) {
                return fail(wrongValue("--format", "text or json", value));
            }
            launch.format = *format;
        } else if (option->name == "--records") {
            outcome.report.folder = std::string(value);
        } else if (option->name == "--day") {
            auto day = RecordReport::dayNamed(value);
            if (!day) {
                return fail(
                    wrongValue("--day", "today, yesterday or a UTC day as YYYY-MM-DD", value));
            }
            outcome.report.days.push_back(*day);
        } else {
            launch.metricsListen = MetricsServer::parseAddress(value);
            if (!launch.metricsListen) {
                return fail(wrongValue("--metrics-listen",
                                       "PORT, ADDRESS:PORT, [IPV6]:PORT or ADDRESS with a numeric "
                                       "address and a port from 1 to 65535",
                                       value));
            }
        }
    }
    if (launch.headless && !launch.mode) {
        return fail(usageError("--headless needs --mode (http, reachability or select)"));
    }
    return outcome;
}
