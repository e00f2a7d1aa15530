#include "CommandLine.h"

#include "RecordLine.h"
#include "SystemLog.h"
#include "TextFormat.h"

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

CommandLine::Outcome usageError(const std::string& problem) {
    return {CommandLine::Action::Error, "netcheck: " + problem + "; try 'netcheck --help'", 2};
}

// An argument as an error shows it, escaped and cut: it may be any bytes at all.
std::string shown(std::string_view argument) {
    return SystemLog::printable(argument.substr(0, 200));
}

} // namespace

std::string CommandLine::version() {
    return TextFormat::format("netcheck %s (test host %s)", NETCHECK_VERSION, NETCHECK_TEST_HOST);
}

std::string CommandLine::help() {
    return TextFormat::format(
        "Usage: netcheck [--help | --version] [Qt options such as -platform NAME]\n"
        "\n"
        "Can this device reach the test server right now, and how reliably? netcheck probes\n"
        "one test host, %s, fixed when it was built, once a second in the mode chosen:\n"
        "\n"
        "  1  HTTP GET       GET http://%s/ within 1 s; only status 200 counts\n"
        "  2  Reachability   whether the kernel has a usable route to the host (sends nothing)\n"
        "  3  SQL SELECT     connect to PostgreSQL at %s:9567, database kbtdata_zel_voting,\n"
        "                    as torvo_admin, run SELECT 1 (2 s limits)\n"
        "\n"
        "Press the button or its key. From the fifth run on the background shows a score\n"
        "from 0 to 5: green 5, yellow 3-4, orange 1-2, red 0.\n"
        "\n"
        "Environment:\n"
        "  TORVO_PG_PASSWORD  the database password; unset or empty: PGPASSWORD or ~/.pgpass\n"
        "\n"
        "Every run writes its counts and any failure to standard error and to syslog (the\n"
        "journal), never the password. netcheck needs a graphical display (X11 or Wayland).\n"
        "\n"
        "  --help     show this text and exit\n"
        "  --version  show the version and the test host and exit\n",
        NETCHECK_TEST_HOST, NETCHECK_TEST_HOST, NETCHECK_TEST_HOST);
}

std::string CommandLine::reportHelp() {
    return "\n"
           "Usage: netcheck --report [--day YYYY-MM-DD]... [--mode MODE] [--format text|json]\n"
           "\n"
           "Reads the tick records back (no display needed) and prints per mode run its start\n"
           "and end, ticks, ok, loss, the median and p95 latency of the ok ticks, and every\n"
           "outage (failed ticks in a row) with its start, length and first failure.\n"
           "\n"
           "  --report           report on a UTC day's records (today's unless --day)\n"
           "  --day YYYY-MM-DD   a UTC day to read; may be given again for more days\n"
           "  --mode MODE        only the runs of http, reachability or select\n"
           "  --format FORMAT    text (local times; the default) or json (one JSON document,\n"
           "                     RFC 3339 UTC times)\n"
           "\n"
           "Exit status 0; 1 when there is no record folder or no record; 2 for a bad option.\n"
           "\n"
           "  $ netcheck --report --day 2026-12-15 --mode select\n"
           "  ...\n"
           "  select run a07e33c9d1f2b845, pid 4242, host 10.0.0.5\n"
           "    2026-12-15 14:07:16 to 2026-12-15 14:22:15, 900 ticks\n"
           "    887 of 900 ok, 1.4% loss, median 19 ms, p95 24 ms\n"
           "    outage at 2026-12-15 14:13:56: 12 ticks, 11.0 s, refused (Connection refused)\n"
           "    outage at 2026-12-15 14:18:56: 1 tick, 2.00 s, timeout (No answer in time)\n";
}

CommandLine::Outcome CommandLine::parseReport(int argc, const char* const* argv) {
    Outcome outcome{Action::Report, "", 0};
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--report") {
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            return {Action::Help, help() + reportHelp(), 0};
        }
        // "--day VALUE" or "--day=VALUE"
        size_t equals = argument.find('=');
        std::string_view name = argument.substr(0, equals);
        if (name != "--day" && name != "--mode" && name != "--format") {
            return usageError("unknown argument '" + shown(argument) + "' with --report");
        }
        if (equals == std::string_view::npos && i + 1 >= argc) {
            return usageError(std::string(name) + " needs a value");
        }
        std::string_view value = equals == std::string_view::npos ? std::string_view(argv[++i])
                                                                  : argument.substr(equals + 1);
        if (name == "--day") {
            auto day = RecordLine::dayNamed(value);
            if (!day) {
                return usageError("--day wants a UTC day as YYYY-MM-DD, not '" + shown(value) +
                                  "'");
            }
            outcome.report.days.push_back(*day);
        } else if (name == "--mode") {
            if (!RecordLine::isMode(value)) {
                return usageError("--mode wants http, reachability or select, not '" +
                                  shown(value) + "'");
            }
            outcome.report.mode = std::string(value);
        } else {
            auto format = RecordReport::formatNamed(value);
            if (!format) {
                return usageError("--format wants text or json, not '" + shown(value) + "'");
            }
            outcome.report.format = *format;
        }
    }
    return outcome;
}

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--report") {
            return parseReport(argc, argv);
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            return {Action::Help, help() + reportHelp(), 0};
        }
        if (argument == "--version") {
            return {Action::Version, version(), 0};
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
        // The argument is shown escaped and cut: it may be any bytes at all.
        return {Action::Error,
                TextFormat::format("netcheck: unknown argument '%s'; try 'netcheck --help'",
                                   SystemLog::printable(argument.substr(0, 200)).c_str()),
                2};
    }
    return {Action::Run, "", 0};
}
