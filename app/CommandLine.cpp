#include "app/CommandLine.h"

#include "app/ViewController.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "model/ScoreWindow.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <array>
#include <string_view>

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

// The value of "--name VALUE" or "--name=VALUE", empty when it is missing; none when argv[i] is
// another argument. i moves onto a value that stands apart.
std::optional<std::string_view> optionValue(std::string_view name, int argc,
                                            const char* const* argv, int& i) {
    std::string_view argument = argv[i];
    if (argument.starts_with(name) && argument.substr(name.size()).starts_with('=')) {
        return argument.substr(name.size() + 1);
    }
    if (argument != name) {
        return std::nullopt;
    }
    if (i + 1 >= argc) {
        return std::string_view();
    }
    return std::string_view(argv[++i]);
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

// What the options of a run's start said so far.
struct LaunchReading {
    CommandLine::Launch launch;
    std::string_view headlessOnly; // the first option given that needs --headless
    std::string error;             // the usage line of a wrong value
};

// The options that say how a run starts: --mode, --headless, --count, --format,
// --metrics-listen. False when argv[i] is none of them.
bool launchOption(int argc, const char* const* argv, int& i, LaunchReading& reading) {
    CommandLine::Launch& launch = reading.launch;
    if (std::string_view(argv[i]) == "--headless") {
        launch.headless = true;
        return true;
    }
    if (auto value = optionValue("--metrics-listen", argc, argv, i)) {
        launch.metricsListen = MetricsServer::parseAddress(*value);
        if (value->empty()) {
            reading.error = usageError("--metrics-listen needs a value");
        } else if (!launch.metricsListen) {
            reading.error = usageError(
                "--metrics-listen takes PORT, ADDRESS:PORT, [IPV6]:PORT or ADDRESS with a "
                "numeric address and a port from 1 to 65535, not '" +
                shown(*value) + "'");
        }
        return true;
    }
    for (std::string_view name : {"--mode", "--count", "--format"}) {
        auto value = optionValue(name, argc, argv, i);
        if (!value) {
            continue;
        }
        if (name != "--mode" && reading.headlessOnly.empty()) {
            reading.headlessOnly = name;
        }
        if (value->empty()) {
            reading.error = usageError(std::string(name) + " needs a value");
        } else if (name == "--mode") {
            launch.mode = ViewController::modeNamed(*value);
            if (!launch.mode) {
                reading.error = usageError("unknown mode '" + shown(*value) +
                                           "' for --mode (http, reachability or select)");
            }
        } else if (name == "--count") {
            launch.count = tickCount(*value);
            if (!launch.count) {
                reading.error = usageError("--count takes a whole number of ticks from 1, not '" +
                                           shown(*value) + "'");
            }
        } else if (*value == "text" || *value == "json") {
            launch.format =
                *value == "json" ? TerminalView::Format::Json : TerminalView::Format::Text;
        } else {
            reading.error =
                usageError("unknown format '" + shown(*value) + "' for --format (text or json)");
        }
        return true;
    }
    return false;
}

// The problem when the options of a run's start do not go together; empty when they do.
std::string launchConflict(const LaunchReading& reading) {
    if (reading.launch.headless && !reading.launch.mode) {
        return usageError("--headless needs --mode (http, reachability or select)");
    }
    if (!reading.launch.headless && !reading.headlessOnly.empty()) {
        return usageError(std::string(reading.headlessOnly) + " works only with --headless");
    }
    return "";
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

std::string CommandLine::help() {
    // The modes in the words of the window's idle screen.
    std::string modes;
    const RunStatus::Mode select = ProbeModes::of(ProbeModes::select, NETCHECK_TEST_HOST);
    for (const RunStatus::Mode& mode : ProbeModes::all(NETCHECK_TEST_HOST)) {
        modes += TextFormat::format("  %d  %-14s %s\n                    %s\n", mode.number,
                                    mode.title.c_str(), mode.target.c_str(), mode.check.c_str());
    }
    return TextFormat::format(
        "Usage: netcheck [--mode MODE] [--metrics-listen ADDRESS:PORT] [Qt options such as\n"
        "                -platform NAME]\n"
        "       netcheck --headless --mode MODE [--count N] [--format FORMAT]\n"
        "                [--metrics-listen ADDRESS:PORT]\n"
        "       netcheck --diagnose [--format FORMAT]\n"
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
        "                   line per tick on standard output; needs --mode\n"
        "  --count N        with --headless: end after N ticks (default: run until stopped)\n"
        "  --format FORMAT  with --headless: text (default), or json: each tick's line of the\n"
        "                   record file\n"
        "  --metrics-listen ADDRESS:PORT\n"
        "                   serve the ticks as Prometheus metrics on\n"
        "                   http://ADDRESS:PORT/metrics; PORT alone: on loopback (127.0.0.1);\n"
        "                   ADDRESS alone: port %d. Any other address lets every host that\n"
        "                   reaches it read the metrics\n"
        "  --diagnose       walk the layers to the test host once, in order, each within its\n"
        "                   own limit: link and route, TCP connect to port 80, HTTP GET, TCP\n"
        "                   connect to 9567, PostgreSQL login, SELECT 1; a line each (--format\n"
        "                   json: one object) and the first broken layer. Exit status 0 when\n"
        "                   every layer passed, 1 when one failed. In the window: key D\n"
        "  --help           show this text and exit\n"
        "  --version        show the version and the test host and exit\n"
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
        "  longest outage 4 ticks (3.0 s)\n"
        "\n"
        "A headless run ends after N ticks, or on Ctrl-C, SIGTERM or SIGHUP once the tick under\n"
        "way has ended, and then (text) prints the run's numbers. Exit status: 0 when the last\n"
        "tick was ok; 1 when it failed, no tick ran or standard output was closed, and when the\n"
        "window finds no display; 2 for a usage error or when the metrics address cannot be\n"
        "listened on.\n"
        "\n"
        "Environment:\n"
        "  TORVO_PG_PASSWORD  the database password; unset or empty: PGPASSWORD or ~/.pgpass\n"
        "  XDG_STATE_HOME     where the tick records go; unset: ~/.local/state\n"
        "\n"
        "Every run writes its counts and any failure to standard error and to syslog (the\n"
        "journal), never the password. The window needs a graphical display (X11 or Wayland).\n"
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
           "Usage: netcheck --report [--day YYYY-MM-DD]... [--mode MODE] [--format "
           "text|json|html]\n"
           "\n"
           "Reads the tick records back (no display needed) and prints per mode run its start\n"
           "and end, ticks, ok, loss, the median and p95 latency of the ok ticks, and every\n"
           "outage (failed ticks in a row) with its start, length, first failure and next\n"
           "step.\n"
           "\n"
           "  --report           report on a UTC day's records (today's unless --day)\n"
           "  --day YYYY-MM-DD   a UTC day to read; may be given again for more days\n"
           "  --mode MODE        only the runs of http, reachability or select\n"
           "  --format FORMAT    text (local times; the default), json (one JSON document,\n"
           "                     RFC 3339 UTC times) or html (one page: each day and mode\n"
           "                     as a strip of its minutes, its latency and its outages)\n"
           "\n"
           "Exit status 0; 1 when there is no record folder or no record; 2 for a bad option.\n"
           "\n"
           "  $ netcheck --report --day 2026-12-15 --mode select\n"
           "  ...\n"
           "  select run a07e33c9d1f2b845, pid 4242, host 10.0.0.5\n"
           "    2026-12-15 14:07:16 to 2026-12-15 14:22:15, 900 ticks\n"
           "    887 of 900 ok, 1.4% loss, median 19 ms, p95 24 ms\n"
           "    outage at 2026-12-15 14:13:56: 12 ticks, 11.0 s, refused (Connection refused)\n"
           "      next: Nothing on 10.0.0.5 accepts connections on port 9567: start the ...\n";
}

std::optional<CommandLine::Outcome> CommandLine::readArguments(std::string_view command, int argc,
                                                               const char* const* argv,
                                                               const ArgumentReader& read) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == command) {
            continue;
        }
        if (isHelp(argument)) {
            return Outcome{Action::Help, help() + reportHelp(), 0};
        }
        if (auto end = read(argument, i)) {
            return end;
        }
    }
    return std::nullopt;
}

CommandLine::Outcome CommandLine::parseReport(int argc, const char* const* argv) {
    Outcome outcome{Action::Report, "", 0};
    auto end = readArguments(
        "--report", argc, argv, [&](std::string_view argument, int& i) -> std::optional<Outcome> {
            // "--day VALUE" or "--day=VALUE"
            size_t equals = argument.find('=');
            std::string_view name = argument.substr(0, equals);
            if (name != "--day" && name != "--mode" && name != "--format") {
                return Outcome{
                    Action::Error,
                    usageError("unknown argument '" + shown(argument) + "' with --report"), 2};
            }
            if (equals == std::string_view::npos && i + 1 >= argc) {
                return Outcome{Action::Error, usageError(std::string(name) + " needs a value"), 2};
            }
            std::string_view value = equals == std::string_view::npos ? std::string_view(argv[++i])
                                                                      : argument.substr(equals + 1);
            if (name == "--day") {
                auto day = RecordLine::dayNamed(value);
                if (!day) {
                    return Outcome{Action::Error,
                                   usageError("--day wants a UTC day as YYYY-MM-DD, not '" +
                                              shown(value) + "'"),
                                   2};
                }
                outcome.report.days.push_back(*day);
            } else if (name == "--mode") {
                if (!RecordLine::isMode(value)) {
                    return Outcome{Action::Error,
                                   usageError("--mode wants http, reachability or select, not '" +
                                              shown(value) + "'"),
                                   2};
                }
                outcome.report.mode = std::string(value);
            } else {
                auto format = RecordReport::formatNamed(value);
                if (!format) {
                    return Outcome{
                        Action::Error,
                        usageError("--format wants text, json or html, not '" + shown(value) + "'"),
                        2};
                }
                outcome.report.format = *format;
            }
            return std::nullopt;
        });
    return end.value_or(outcome);
}

CommandLine::Outcome CommandLine::parseDiagnose(int argc, const char* const* argv) {
    Outcome outcome{Action::Diagnose, "", 0};
    auto end = readArguments(
        "--diagnose", argc, argv, [&](std::string_view argument, int& i) -> std::optional<Outcome> {
            auto value = optionValue("--format", argc, argv, i);
            if (!value) {
                return Outcome{
                    Action::Error,
                    usageError("unknown argument '" + shown(argument) + "' with --diagnose"), 2};
            }
            if (*value != "text" && *value != "json") {
                return Outcome{
                    Action::Error,
                    usageError("--format wants text or json, not '" + shown(*value) + "'"), 2};
            }
            outcome.launch.format =
                *value == "json" ? TerminalView::Format::Json : TerminalView::Format::Text;
            return std::nullopt;
        });
    return end.value_or(outcome);
}

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv) {
    LaunchReading reading;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--report") {
            return parseReport(argc, argv);
        }
        if (std::string_view(argv[i]) == "--diagnose") {
            return parseDiagnose(argc, argv);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (isHelp(argument)) {
            return {Action::Help, help() + reportHelp(), 0};
        }
        if (argument == "--version") {
            return {Action::Version, version(), 0, {}};
        }
        if (launchOption(argc, argv, i, reading)) {
            if (!reading.error.empty()) {
                return {Action::Error, reading.error, 2, {}};
            }
            continue;
        }
        bool valueAttached = false;
        if (const QtOption* option = qtOption(argument, valueAttached)) {
            if (option->takesValue && !valueAttached) {
                if (i + 1 >= argc) {
                    break;
                }
                ++i;
            }
            continue;
        }
        return {Action::Error, usageError("unknown argument '" + shown(argument) + "'"), 2, {}};
    }
    if (std::string conflict = launchConflict(reading); !conflict.empty()) {
        return {Action::Error, conflict, 2, {}};
    }
    return {Action::Run, "", 0, reading.launch};
}
