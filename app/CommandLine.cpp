#include "CommandLine.h"

#include "ProbeModes.h"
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

} // namespace

std::string CommandLine::version() {
    return TextFormat::format("netcheck %s (test host %s)", NETCHECK_VERSION, NETCHECK_TEST_HOST);
}

std::string CommandLine::help() {
    // The modes in the words of the window's idle screen.
    std::string modes;
    for (const PanelStatus::Mode& mode : ProbeModes::all(NETCHECK_TEST_HOST)) {
        modes += TextFormat::format("  %d  %-14s %s\n                    %s\n", mode.number,
                                    mode.title.c_str(), mode.target.c_str(), mode.check.c_str());
    }
    return TextFormat::format(
        "Usage: netcheck [--help | --version] [Qt options such as -platform NAME]\n"
        "\n"
        "Can this device reach the test server right now, and how reliably? netcheck probes\n"
        "one test host, %s, fixed when it was built, once a second in the mode chosen:\n"
        "\n"
        "%s"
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
        NETCHECK_TEST_HOST, modes.c_str());
}

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            return {Action::Help, help(), 0};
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
