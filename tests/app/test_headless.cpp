// The real netcheck without a window (--headless) against real servers in the test's network
// namespace (scripts/netns-run --pg): an HTTP server of the test's own on the test host's port
// 80, the throwaway PostgreSQL server on 9567, the route over loopback. Its lines are read
// from a pipe on its standard output and checked against the record file it wrote (a
// temporary XDG_STATE_HOME); its log from its standard error. No display is set for any of it,
// but for the window started with --mode under an Xvfb of the test's own.
#include "Command.h"
#include "FakePgServer.h"
#include "FileLines.h"
#include "HttpGet.h"
#include "NetcheckProcess.h"
#include "PrivateSystemLog.h"
#include "Process.h"
#include "StoppedCluster.h"
#include "TemporaryFolder.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "XServer.h"
#include "model/RunStatus.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string host = NETCHECK_TEST_HOST;

// The real program, as built.
class Netcheck : public NetcheckProcess {
  public:
    explicit Netcheck(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, Output output = Output::Empty,
                      Log log = Log::File, const std::vector<std::string>& runUnder = {})
        : NetcheckProcess(NETCHECK_BINARY, args, env, output, log, runUnder) {}
};

// The ticks /metrics has counted, of every mode and result; none when it did not answer.
std::optional<long long> ticksCounted(uint16_t port) {
    HttpAnswer answer = httpGet("127.0.0.1", port, "/metrics", 2s);
    if (answer.status != 200) {
        return std::nullopt;
    }
    long long ticks = 0;
    std::istringstream lines(answer.body);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("netcheck_ticks_total{")) {
            ticks += std::llround(std::stod(line.substr(line.rfind(' ') + 1)));
        }
    }
    return ticks;
}

// When each record's tick started, on the wall clock.
std::vector<std::chrono::system_clock::time_point>
startTimes(const std::vector<std::string>& records) {
    std::vector<std::chrono::system_clock::time_point> times;
    for (const std::string& record : records) {
        RecordLine line;
        line.read(record);
        times.push_back(line.time);
    }
    return times;
}

std::string modeTitle(const std::string& mode) {
    if (mode == "http") {
        return "HTTP GET http://" + host + "/";
    }
    if (mode == "select") {
        return "SQL SELECT " + host + ":9567/kbtdata_zel_voting";
    }
    return "Reachability " + host;
}

// The text line the terminal gives for a record of the day file, whose failure reads as words.
std::string expectedLine(const std::string& recordLine, const std::string& words) {
    auto record = nlohmann::json::parse(recordLine);
    std::tm utc{};
    strptime(record["time"].get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    auto time = std::chrono::system_clock::from_time_t(timegm(&utc));
    std::string line = RunStatus::clockTime(time) + "  " + record["mode"].get<std::string>() +
                       "  " + words + "  " + RunStatus::duration(record["ms"].get<double>());
    if (!record["score"].is_null()) {
        int score = record["score"].get<int>();
        line += "  " + RunStatus::stateWord(score) + " " + std::to_string(score) + "/5";
    }
    // A failed tick's next step, the record's own words.
    if (!record["next"].is_null()) {
        line += "  next: " + record["next"].get<std::string>();
    }
    return line;
}

// The servers a case needs, for as long as it runs.
using Servers = std::function<std::shared_ptr<void>()>;

std::shared_ptr<void> httpAnswering(int status) {
    auto server = std::make_shared<TestHttpServer>(host, 80);
    server->setStatus(status);
    return server;
}

// The files a running process has mapped, as /proc/PID/maps lists them.
std::string mappedFiles(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    return mapped.str();
}

class Headless : public ::testing::Test {
  protected:
    // Nothing of a display for the program unless a test gives it one.
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
};

} // namespace

// Five ticks of each mode against a server up, failing or away: each line is the day file's
// record in the panel's words, the state from the fifth, then the summary's numbers; the exit
// status follows the last tick.
TEST_F(Headless, TextLinesFollowTheServersAndMatchTheRecords) {
    struct Case {
        const char* name;
        std::string mode;
        Servers setup;
        std::string words; // the panel's words for each tick
        bool ok;
    };
    const std::vector<Case> cases = {
        {"HTTP 200", "http", [] { return httpAnswering(200); }, "ok", true},
        {"HTTP 503", "http", [] { return httpAnswering(503); }, "HTTP 503", false},
        {"HTTP server stopped", "http", [] { return nullptr; }, "Connection refused", false},
        {"PostgreSQL up", "select", [] { return nullptr; }, "ok", true},
        {"PostgreSQL stopped", "select", [] { return std::make_shared<StoppedCluster>(); },
         "Connection refused", false},
        {"route over loopback", "reachability", [] { return nullptr; }, "ok", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto servers = c.setup();
        Netcheck run({"--headless", "--mode", c.mode, "--count", "5"});
        std::vector<std::string> lines = run.rest();
        EXPECT_EQ(run.exitStatus(), c.ok ? 0 : 1);
        std::vector<std::string> records = run.records();
        EXPECT_EQ(records.size(), 5u);
        if (lines.size() != 10 || records.size() != 5) {
            ADD_FAILURE() << "lines:\n"
                          << ::testing::PrintToString(lines) << "\nlog:\n"
                          << run.log();
            continue;
        }
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(lines[i], expectedLine(records[i], c.words)) << "tick " << i + 1;
        }
        EXPECT_NE(lines[4].find(c.ok ? "  Good 5/5" : "  Down 0/5  next: "), std::string::npos)
            << lines[4];
        EXPECT_EQ(nlohmann::json::parse(records[4])["next"].is_null(), c.ok) << records[4];
        EXPECT_EQ(lines[5], "");
        EXPECT_EQ(lines[6], "--- " + modeTitle(c.mode) + " ---");
        EXPECT_EQ(lines[7], c.ok ? "5 of 5 ok, 0.0% loss" : "0 of 5 ok, 100.0% loss");
        if (c.ok) {
            EXPECT_TRUE(lines[8].starts_with("median ") &&
                        lines[8].find(", p95 ") != std::string::npos)
                << lines[8];
            EXPECT_EQ(lines[9], "no outage");
        } else {
            EXPECT_EQ(lines[8], "no latency yet: no tick was ok");
            EXPECT_TRUE(lines[9].starts_with("longest outage 5 ticks (5.")) << lines[9];
        }
        EXPECT_EQ(run.countOf("Attempts: "), 5u) << "the log lines are the window's";
        EXPECT_EQ(run.countOf("Successes: "), 1u);
    }
}

// Whatever came before, the last tick decides the exit status.
TEST_F(Headless, TextExitStatusIsTheLastTicks) {
    struct Case {
        int firstStatus;
        int lastStatus;
        int exit;
        std::string counts;
    };
    const std::vector<Case> cases = {
        {503, 200, 0, "1 of 3 ok, 66.7% loss"},
        {200, 503, 1, "2 of 3 ok, 33.3% loss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstStatus) + " then " + std::to_string(c.lastStatus));
        TestHttpServer http(host, 80);
        http.setStatus(c.firstStatus);
        Netcheck run({"--headless", "--mode", "http", "--count", "3"});
        EXPECT_TRUE(run.line());
        EXPECT_TRUE(run.line());
        http.setStatus(c.lastStatus);
        std::vector<std::string> lines = run.rest();
        EXPECT_EQ(run.exitStatus(), c.exit);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.counts), lines.end())
            << ::testing::PrintToString(lines);
    }
}

// JSON: each line is exactly the day file's line of the tick, and nothing else is written;
// each names the link.
TEST_F(Headless, JsonLinesAreTheDayFilesLines) {
    struct Case {
        std::string mode;
        Servers setup;
        int exit;
    };
    const std::vector<Case> cases = {
        {"select", [] { return nullptr; }, 0},
        {"http", [] { return httpAnswering(503); }, 1},
        {"reachability", [] { return nullptr; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto servers = c.setup();
        Netcheck run({"--headless", "--mode", c.mode, "--count", "3", "--format", "json"});
        std::vector<std::string> lines = run.rest();
        EXPECT_EQ(run.exitStatus(), c.exit);
        EXPECT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines, run.records());
        for (const std::string& line : lines) {
            auto record = nlohmann::json::parse(line);
            EXPECT_EQ(record["mode"], c.mode) << line;
            // The link in every mode, ok or failed: the namespace's only one.
            EXPECT_EQ(record["interface"], "lo") << line;
            EXPECT_TRUE(record["source"].is_string()) << line;
        }
    }
}

// A signal while a tick waits on a silent port: the tick runs to its end (its whole two
// seconds, its record whole), then the summary, and the status of a failed last tick.
TEST_F(Headless, SignalDuringASlowTickEndsItAtTheTicksEnd) {
    StoppedCluster stopped;
    TestHttpServer silent(host, 9567);
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Netcheck run({"--headless", "--mode", "select"});
        // The first tick has begun its connect: its connection line comes first.
        EXPECT_TRUE(waitUntil(10s, [&] { return run.countOf(" host=") >= 1; }));
        auto sent = Clock::now();
        kill(run.pid(), signal);
        std::vector<std::string> lines = run.rest();
        EXPECT_EQ(run.exitStatus(), 1);
        EXPECT_LT(Clock::now() - sent, 5s);
        std::string text = run.recordText();
        std::vector<std::string> records = run.records();
        EXPECT_EQ(records.size(), 1u);
        EXPECT_TRUE(text.ends_with("\n")) << "half a line in the record file";
        if (records.size() != 1 || lines.size() != 6) {
            ADD_FAILURE() << ::testing::PrintToString(lines) << "\nlog:\n" << run.log();
            continue;
        }
        auto record = nlohmann::json::parse(records[0]);
        EXPECT_GE(record["ms"].get<double>(), 2000) << "the tick was cut short";
        EXPECT_EQ(record["failure"], "timeout");
        EXPECT_EQ(lines[0], expectedLine(records[0], "No answer within 2 s"));
        EXPECT_EQ(lines[2], "--- " + modeTitle("select") + " ---");
        EXPECT_EQ(lines[3], "0 of 1 ok, 100.0% loss");
        EXPECT_EQ(lines[5], "longest outage 1 tick");
        EXPECT_EQ(run.countOf("Attempts: "), 1u) << "no tick after the signal";
    }
}

// Between ticks a signal ends the run at once; right at the start too.
TEST_F(Headless, SignalBetweenTicksEndsAtOnce) {
    Netcheck run({"--headless", "--mode", "reachability"});
    EXPECT_TRUE(run.line());
    auto sent = Clock::now();
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.exitStatus(), 0);
    EXPECT_LT(Clock::now() - sent, 900ms) << "it waited for a tick";
    std::vector<std::string> lines = run.rest();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1 of 1 ok, 0.0% loss"), lines.end())
        << ::testing::PrintToString(lines);

    // As soon as the signals are blocked (read from its signalfd): the first tick, which runs
    // at once, has run or not; either way the run ends at once, and says which.
    Netcheck early({"--headless", "--mode", "reachability"});
    EXPECT_TRUE(waitUntil(5s, [&] {
        std::ifstream status("/proc/" + std::to_string(early.pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:")) {
                return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
            }
        }
        return false;
    }));
    sent = Clock::now();
    kill(early.pid(), SIGTERM);
    std::optional<int> status = early.exitStatus();
    EXPECT_LT(Clock::now() - sent, 900ms) << "it waited for a tick";
    std::vector<std::string> earlyLines = early.rest();
    std::vector<std::string> records = early.records();
    const std::string title = "--- " + modeTitle("reachability") + " ---";
    if (records.empty()) {
        EXPECT_EQ(status, 1) << "no tick ran";
        EXPECT_EQ(earlyLines, (std::vector<std::string>{"", title, "no tick ran"}));
    } else {
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(earlyLines.size(), 6u) << ::testing::PrintToString(earlyLines);
        EXPECT_NE(std::find(earlyLines.begin(), earlyLines.end(), "1 of 1 ok, 0.0% loss"),
                  earlyLines.end())
            << ::testing::PrintToString(earlyLines);
    }
}

// A reader that goes away after the first line (netcheck ... | head -1) ends the run quietly:
// status 1, no signal death, nothing but the usual log lines on standard error.
TEST_F(Headless, ClosedOutputEndsQuietly) {
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        Netcheck run({"--headless", "--mode", "reachability", "--format", format});
        EXPECT_TRUE(run.line());
        run.closeOutput();
        EXPECT_EQ(run.exitStatus(), 1);
        std::istringstream log(run.log());
        for (std::string line; std::getline(log, line);) {
            EXPECT_EQ(line.find(" netcheck["), 23u) << "not a log line: " << line;
        }
        EXPECT_LE(run.countOf("Attempts: "), 3u);
    }
}

// A pipe nobody reads (full before the first tick) holds no tick, also when the log lines go
// into it too (2>&1): for 20 s (10 s) a tick and its record come every second, and /metrics
// counts each as the record file does; SIGTERM then ends the run at once, still unread. What
// it could not write it gives up at the end: the pipe holds what was in it before, and nothing
// half-written.
TEST_F(Headless, UnreadPipeHoldsNoTick) {
    TestHttpServer http(host, 80);
    const uint16_t metricsPort = 9633;
    using Log = Netcheck::Log;
    struct Case {
        const char* format;
        bool metrics;
        Log log;
        size_t ticks;
        std::chrono::milliseconds end; // from the signal to the end of the process
    };
    // The metrics server (civetweb) takes up to 2 s of its own to stop, with standard output
    // read or not; the runs without it show how soon the run itself ends.
    const std::vector<Case> cases = {
        {"json", true, Log::File, 20, 4s},
        {"text", true, Log::File, 20, 4s},
        {"text", false, Log::File, 3, 2s},
        {"text", false, Log::Output, 10, 2s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.metrics ? ", metrics" : "") +
                     (c.log == Log::Output ? ", 2>&1" : ""));
        std::vector<std::string> args = {"--headless", "--mode", "http", "--format", c.format};
        if (c.metrics) {
            args.insert(args.end(),
                        {"--metrics-listen", "127.0.0.1:" + std::to_string(metricsPort)});
        }
        Netcheck run(args, {}, Netcheck::Output::Full, c.log);
        for (size_t n = 1; n <= c.ticks; ++n) {
            SCOPED_TRACE("tick " + std::to_string(n));
            if (!waitUntil(2s, [&] { return run.records().size() >= n; })) {
                ADD_FAILURE() << "no record\n" << run.log();
                break;
            }
            std::optional<long long> counted;
            EXPECT_TRUE(!c.metrics || waitUntil(1s,
                                                [&] {
                                                    counted = ticksCounted(metricsPort);
                                                    return counted &&
                                                           *counted == static_cast<long long>(
                                                                           run.records().size());
                                                }))
                << "/metrics counted " << counted.value_or(-1) << ", the records hold "
                << run.records().size();
        }
        auto times = startTimes(run.records());
        for (size_t i = 1; i < times.size(); ++i) {
            auto gap = times[i] - times[i - 1];
            EXPECT_GE(gap, 850ms) << "tick " << i + 1;
            EXPECT_LE(gap, 1150ms) << "tick " << i + 1;
        }
        auto sent = Clock::now();
        kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.exitStatus(c.end), 0) << run.log();
        EXPECT_LT(Clock::now() - sent, c.end);
        EXPECT_LE(run.records().size(), times.size() + 1) << "ticks after the signal";
        std::optional<std::string> filler = run.line(1s);
        EXPECT_TRUE(filler && NetcheckProcess::isFiller(*filler));
        EXPECT_TRUE(run.rest(1s).empty());
    }
}

// Lines that do not fit while nobody reads are dropped, and once the pipe is read one line
// says how many, where they are missing; later lines follow. Each record line here is some
// 6 KiB (a server's refusal made of control characters, escaped in JSON), so that the waiting
// lines outgrow their 64 KiB within seconds.
TEST_F(Headless, UnreadPipeDropsLinesAndSaysHowMany) {
    StoppedCluster stopped;
    const std::string refusal(2000, '\x01');
    FakePgServer server(host, 9567, [&](FakePgServer& fake, int fd) {
        fake.send(fd,
                  FakePgServer::message(
                      'E', FakePgServer::fields({{'S', "FATAL"}, {'C', "28P01"}, {'M', refusal}})));
    });
    Netcheck run({"--headless", "--mode", "select", "--format", "json"}, {},
                 Netcheck::Output::Full);
    const size_t ticks = 16;
    EXPECT_TRUE(waitUntil(25s, [&] { return run.records().size() >= ticks; })) << run.log();
    std::vector<std::string> records = run.records();
    ASSERT_GE(records.size(), ticks);
    EXPECT_GT(records[0].size(), 5000u) << records[0];

    std::optional<std::string> filler = run.line();
    EXPECT_TRUE(filler && NetcheckProcess::isFiller(*filler));
    // The lines that waited, the note, and then the lines of ticks after it.
    std::vector<std::string> lines;
    long long dropped = 0;
    EXPECT_TRUE(waitUntil(10s, [&] {
        if (auto line = run.line(100ms)) {
            lines.push_back(*line);
            auto json = nlohmann::json::parse(*line);
            if (json.contains("dropped")) {
                dropped = json["dropped"].get<long long>();
            }
        }
        return dropped > 0 && lines.back().find("\"dropped\"") == std::string::npos;
    }));
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.exitStatus(), 1);
    ASSERT_GE(lines.size(), 3u);
    size_t kept = lines.size() - 2;
    EXPECT_EQ(lines[kept], "{\"dropped\":" + std::to_string(dropped) +
                               ",\"note\":\"netcheck: " + std::to_string(dropped) +
                               " lines dropped while the output was not read\"}");
    EXPECT_GE(dropped, static_cast<long long>(ticks - kept) - 1);
    records = run.records();
    for (size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(lines[i], records[i]) << "line " << i + 1;
    }
    auto after = nlohmann::json::parse(lines.back());
    EXPECT_EQ(after["attempt"].get<long long>(), static_cast<long long>(kept) + dropped + 1)
        << "the note counts every line missing";
    EXPECT_EQ(lines.back(), records[static_cast<size_t>(kept + dropped)]);
}

// No display, and a platform plugin asked for that would need one: the headless run starts no
// GUI at all, loads no platform plugin and maps no Qt GUI library (the window is a program of
// its own).
TEST_F(Headless, TextRunsWithoutADisplayAndMapsNoGuiLibraryNorPlugin) {
    Netcheck run({"--headless", "--mode", "reachability", "--count", "2"}, {"QT_QPA_PLATFORM=xcb"});
    EXPECT_TRUE(run.line());
    std::string mapped = mappedFiles(run.pid());
    EXPECT_NE(mapped.find("libQt6Core"), std::string::npos) << "maps not read";
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "/platforms/", "XcbQpa"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(mapped.find(library), std::string::npos);
    }
    EXPECT_EQ(run.exitStatus(), 0);
}

// The window still needs a display, --mode or not: its message and status 1.
TEST_F(Headless, WindowWithoutADisplaySaysSo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--mode", "http"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Netcheck run(args);
        EXPECT_TRUE(run.rest().empty());
        EXPECT_EQ(run.exitStatus(), 1);
        EXPECT_NE(run.log().find("netcheck needs a graphical display"), std::string::npos)
            << run.log();
        EXPECT_EQ(run.countOf("Attempts: "), 0u);
    }
}

// One number form in every output of a run, whatever the user's locale: the C locale's point, as
// the report and the diagnosis write it, in the lines, the summary and the log alike.
TEST_F(Headless, NumbersKeepTheirPointInAnyLocale) {
    const std::regex decimalComma(R"(\d,\d)");
    for (const char* locale : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(locale);
        Netcheck run({"--headless", "--mode", "select", "--count", "2"},
                     {std::string("LC_ALL=") + locale, std::string("LANG=") + locale});
        std::vector<std::string> lines = run.rest();
        EXPECT_EQ(run.exitStatus(), 0) << run.log();
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        EXPECT_NE(text.find("2 of 2 ok, 0.0% loss"), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, decimalComma)) << text;
        EXPECT_EQ(run.countOf("ms to execute SELECT 1"), 2u) << run.log();
        for (const std::string& message : run.messages()) {
            EXPECT_FALSE(std::regex_search(message, decimalComma)) << message;
        }
    }
}

// A window program in its place that may not be run is named so, not called missing.
TEST_F(Headless, AWindowProgramThatIsNotExecutableIsNamedSo) {
    TemporaryFolder folder;
    const std::filesystem::path bin = folder.path() / "bin";
    const std::filesystem::path libexec = folder.path() / "libexec" / "netcheck";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(libexec);
    std::filesystem::copy_file(NETCHECK_BINARY, bin / "netcheck");
    struct Case {
        const char* name;
        std::filesystem::path windowProgram; // made without execute permission; empty for none
        std::string line;
    };
    const Case cases[] = {
        {"beside netcheck", bin / "netcheck-window",
         "netcheck: the window program " + (bin / "netcheck-window").string() +
             " is not executable\n"},
        {"in libexec", libexec / "netcheck-window",
         "netcheck: the window program " + (libexec / "netcheck-window").string() +
             " is not executable\n"},
        {"neither", "",
         "netcheck: the window program is missing: neither " + (bin / "netcheck-window").string() +
             " nor " + (libexec / "netcheck-window").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin / "netcheck-window");
        std::filesystem::remove(libexec / "netcheck-window");
        if (!c.windowProgram.empty()) {
            std::filesystem::copy_file(NETCHECK_BINARY, c.windowProgram);
            std::filesystem::permissions(c.windowProgram, std::filesystem::perms(0644));
        }
        NetcheckProcess run((bin / "netcheck").string(), {"--mode", "http"});
        EXPECT_TRUE(run.rest().empty());
        EXPECT_EQ(run.exitStatus(), 1);
        EXPECT_EQ(run.log(), c.line);
    }
}

// --mode opens the real window already running that mode, as if its key had been pressed at
// launch: white, and the first tick about a second after the start, with no key pressed.
TEST_F(Headless, WindowStartsInTheModeGiven) {
    // For xdotool and the program alike, while a case runs.
    struct Display {
        explicit Display(const std::string& name) { setenv("DISPLAY", name.c_str(), 1); }
        ~Display() { unsetenv("DISPLAY"); }
    };
    TestHttpServer http(host, 80);
    for (const std::string mode : {"http", "reachability", "select"}) {
        SCOPED_TRACE(mode);
        // An X server of the case's own: one left unresponsive by an earlier window (seen
        // under load) cannot take the next case with it.
        XServer xvfb("640x480x24");
        Display display(xvfb.display());
        int requests = http.requestCount();
        Netcheck run({"--mode", mode}, {"QT_QPA_PLATFORM=xcb"});
        std::string window = Command::run({"timeout", "20", "xdotool", "search", "--sync",
                                           "--onlyvisible", "--name", "^netcheck$"});
        EXPECT_FALSE(window.empty());
        // The window program took the process over, as netcheck started it.
        EXPECT_NE(mappedFiles(run.pid()).find("libQt6Widgets"), std::string::npos);
        // The view's own colour at a corner: white, for the mode runs but has no score yet.
        std::string corner;
        EXPECT_TRUE(waitUntil(5s, [&] {
            std::string out = Command::run({"import", "-display", xvfb.display(), "-window", "root",
                                            "-crop", "1x1+8+8", "-depth", "8", "txt:-"});
            size_t hash = out.find('#', out.find('\n'));
            corner = hash == std::string::npos ? out : out.substr(hash, 7);
            return corner == "#FFFFFF";
        })) << corner;
        EXPECT_TRUE(waitUntil(
            10s, [&] { return run.countOf("Attempts: 1") == 1; }, 5ms));
        auto firstTick = Clock::now() - run.started();
        EXPECT_GE(firstTick, 1s);
        EXPECT_LE(firstTick, 2500ms);
        EXPECT_TRUE(waitUntil(2s, [&] { return run.records().size() >= 1; }));
        if (!run.records().empty()) {
            EXPECT_EQ(nlohmann::json::parse(run.records()[0])["mode"], mode);
        }
        EXPECT_EQ(http.requestCount() - requests, mode == "http" ? 1 : 0);
    }
}

// argv[0] is whatever the starter chose (exec -a): in the prefix of every line it is written as
// any outside text is, each control character and blank as \xHH, so that a name cannot forge a
// line of its own or send a terminal an escape code.
TEST_F(Headless, TheProgramsNameCannotForgeALine) {
    const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+:\d+\] )");
    struct Case {
        std::string name;
        std::string written; // how the prefix starts to write it
    };
    const Case cases[] = {
        {"x\n2027-01-01 00:00:00.000 netcheck[1:1] FORGED LINE",
         "x\\x0a2027-01-01\\x2000:00:00.000\\x20netcheck[1:1]\\x20FORGE"},
        {"\x1b[2Jnetcheck", "\\x1b[2Jnetcheck["},
        {std::string(300, 'n'), std::string(64, 'n') + "["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        NetcheckProcess run("/bin/bash", {"-c", "exec -a \"$0\" \"$@\"", c.name, NETCHECK_BINARY,
                                          "--headless", "--mode", "reachability", "--count", "1"});
        EXPECT_FALSE(run.rest().empty()) << "the tick line and the summary";
        EXPECT_EQ(run.exitStatus(), 0);
        std::string log = run.log();
        EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw escape code";
        std::istringstream lines(log);
        int attempts = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(std::regex_search(line, prefix) || line.starts_with("\t")) << line;
            EXPECT_EQ(line.find(" 00:00:00.000 "), std::string::npos) << line;
            EXPECT_NE(line.find(" " + c.written), std::string::npos) << line;
            attempts += line.ends_with("] Attempts: 1");
        }
        EXPECT_EQ(attempts, 1) << log;
    }
}

namespace {

// A log line on a screen: its prefix, then the message.
bool isLogLine(const std::string& line) {
    return line.find(" netcheck[") == 23;
}

// The messages of the log lines among a screen's lines, a further line of a message (after a
// tab) joined to it, as syslog gets it; and the other lines, the results.
struct TerminalScreen {
    std::vector<std::string> messages;
    std::vector<std::string> results;

    explicit TerminalScreen(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (isLogLine(line)) {
                messages.push_back(line.substr(line.find("] ") + 2));
            } else if (line.starts_with('\t') && !messages.empty()) {
                messages.back() += "\n" + line;
            } else {
                results.push_back(line);
            }
        }
    }
};

} // namespace

// A failed SQL tick on a terminal, as a person sees it: where the system log takes the log
// lines, the terminal shows the tick's one line and the summary and nothing else; --verbose
// brings the log lines back, and without a system log they stay on the terminal, as on
// standard error into a file. Whichever, the system log gets every log line, the same texts in
// the same order.
TEST_F(Headless, TerminalShowsTheResultsAndTheSystemLogTheLog) {
    StoppedCluster stopped;
    using Kind = PrivateSystemLog::Kind;
    using Log = Netcheck::Log;
    struct Case {
        const char* name;
        Kind systemLog;
        bool verbose;
        Log log; // standard error on the terminal too, or into a file
        bool logOnScreen;
    };
    const std::vector<Case> cases = {
        {"system log there", Kind::Socket, false, Log::Output, false},
        {"system log there, --verbose", Kind::Socket, true, Log::Output, true},
        {"no system log", Kind::None, false, Log::Output, true},
        {"standard error into a file", Kind::Socket, false, Log::File, false},
    };
    std::optional<std::vector<std::string>> logged; // the first case's system log
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSystemLog systemLog(c.systemLog);
        std::vector<std::string> args = {"--headless", "--mode", "select", "--count", "1"};
        if (c.verbose) {
            args.push_back("--verbose");
        }
        Netcheck run(args, {}, Netcheck::Output::Terminal, c.log, systemLog.command());
        TerminalScreen screen(run.rest());
        EXPECT_EQ(run.exitStatus(), 1);
        std::vector<std::string> records = run.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(screen.results,
                  (std::vector<std::string>{
                      expectedLine(records[0], "Connection refused"), "",
                      "--- " + modeTitle("select") + " ---", "0 of 1 ok, 100.0% loss",
                      "no latency yet: no tick was ok", "longest outage 1 tick"}));
        std::vector<std::string> messages = systemLog.messages();
        if (c.systemLog == Kind::None) {
            EXPECT_TRUE(messages.empty());
            messages = screen.messages;
        } else {
            EXPECT_EQ(screen.messages.empty(), !c.logOnScreen);
            if (c.logOnScreen) {
                EXPECT_EQ(screen.messages, messages) << "the terminal shows what syslog got";
            }
        }
        if (c.log == Log::File) {
            EXPECT_EQ(TerminalScreen(linesOfText(run.log())).messages, messages)
                << "a file gets them all";
        }
        // The connection string, the session's report, the probe's error, the count.
        ASSERT_GE(messages.size(), 4u);
        EXPECT_NE(messages.front().find(" host=" + host), std::string::npos) << messages.front();
        EXPECT_TRUE(messages[1].starts_with("Debug: ")) << messages[1];
        EXPECT_EQ(messages.back(), "Attempts: 1");
        if (!logged) {
            logged = messages;
        }
        EXPECT_EQ(messages, *logged) << "the same log lines, in the same order";
    }
}

// --diagnose on a terminal prints its ladder alone where the system log takes the layers' log
// lines, and with them under --verbose.
TEST_F(Headless, TerminalShowsTheDiagnosisAlone) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        PrivateSystemLog systemLog(PrivateSystemLog::Kind::Socket);
        std::vector<std::string> args = {"--diagnose"};
        if (verbose) {
            args.push_back("--verbose");
        }
        Netcheck run(args, {}, Netcheck::Output::Terminal, Netcheck::Log::Output,
                     systemLog.command());
        TerminalScreen screen(run.rest());
        EXPECT_EQ(run.exitStatus(), 1) << "no HTTP server: tcp_80 and http fail";
        ASSERT_EQ(screen.results.size(), 8u) << ::testing::PrintToString(screen.results);
        const char* layers[] = {"route ",    "path ",  "tcp_80 ", "http ",
                                "tcp_9567 ", "login ", "select "};
        for (size_t i = 0; i < std::size(layers); ++i) {
            EXPECT_TRUE(screen.results[i].starts_with(layers[i])) << screen.results[i];
        }
        EXPECT_TRUE(screen.results[7].starts_with("first broken layer: tcp_80"))
            << screen.results[7];
        std::vector<std::string> messages = systemLog.messages();
        EXPECT_FALSE(messages.empty()) << "the layers' own log lines";
        EXPECT_EQ(screen.messages, verbose ? messages : std::vector<std::string>());
    }
}

// The terminal's first tick runs at once: its line is on the screen within 100 ms of the start,
// its peer on loopback. (The SQL tick's login alone takes some 20 ms here, 50 in the sanitizer
// build: first_verdict_bench measures it, beside pg_isready, rather than a test under load.)
TEST_F(Headless, TerminalShowsTheFirstTickAtOnce) {
    TestHttpServer http(host, 80);
    for (const char* mode : {"http", "reachability"}) {
        SCOPED_TRACE(mode);
        Netcheck run({"--headless", "--mode", mode, "--count", "2"}, {}, Netcheck::Output::Terminal,
                     Netcheck::Log::Output);
        std::optional<std::string> first;
        while (!first || isLogLine(*first) || first->starts_with('\t')) {
            first = run.line(5s);
            if (!first) {
                break;
            }
        }
        auto took = Clock::now() - run.started();
        ASSERT_TRUE(first);
        EXPECT_NE(first->find(std::string("  ") + mode + "  ok  "), std::string::npos) << *first;
        EXPECT_LT(took, 100ms);
        // The second a second later, as ever.
        run.rest();
        EXPECT_EQ(run.exitStatus(), 0);
        auto times = startTimes(run.records());
        ASSERT_EQ(times.size(), 2u);
        EXPECT_NEAR(std::chrono::duration<double>(times[1] - times[0]).count(), 1.0, 0.1);
    }
}

namespace {

std::string withoutEscapes(std::string text) {
    for (const auto& [escape, plain] :
         std::initializer_list<std::pair<std::string, std::string>>{{"\\-", "-"},
                                                                    {"\\ ", " "},
                                                                    {"\\fB", ""},
                                                                    {"\\fI", ""},
                                                                    {"\\fR", ""},
                                                                    {"\\fP", ""},
                                                                    {"\\(em", "\u2014"},
                                                                    {"\\&", ""}}) {
        for (size_t at; (at = text.find(escape)) != std::string::npos;) {
            text.replace(at, escape.size(), plain);
        }
    }
    return text;
}

// A line of the manual as it reads: text as it is; a font macro's words, joined as roff joins
// them (.B and .I with blanks, .BR and its kind without), a quoted word kept whole; nothing for
// any other request.
std::string manualText(const std::string& line) {
    if (!line.starts_with('.')) {
        return withoutEscapes(line);
    }
    size_t blank = line.find(' ');
    std::string macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    std::vector<std::string> words;
    for (size_t at = blank; at != std::string::npos && at < line.size();) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) {
            break;
        }
        size_t end = line[at] == '"' ? line.find('"', at + 1) : line.find(' ', at);
        words.push_back(line[at] == '"' ? line.substr(at + 1, end - at - 1)
                                        : line.substr(at, end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    const std::set<std::string> alternating = {"BR", "RB", "IR", "RI", "BI", "IB"};
    std::string text;
    if (macro == "B" || macro == "I" || alternating.contains(macro)) {
        for (const std::string& word : words) {
            text += (text.empty() || alternating.contains(macro) ? "" : " ") + word;
        }
    }
    return withoutEscapes(text);
}

// Blanks as one.
std::string squeezed(const std::string& text) {
    std::istringstream words(text);
    std::string out;
    for (std::string word; words >> word;) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// The lines of a section of the manual, from its .SH to the next.
std::vector<std::string> manualSection(const std::vector<std::string>& manual,
                                       const std::string& name) {
    auto start = std::find(manual.begin(), manual.end(), ".SH " + name);
    EXPECT_NE(start, manual.end()) << name;
    auto end = start == manual.end()
                   ? start
                   : std::find_if(start + 1, manual.end(),
                                  [](const std::string& line) { return line.starts_with(".SH "); });
    return start == manual.end() ? std::vector<std::string>() : std::vector(start + 1, end);
}

// The tags of a section's .TP entries, as they read.
std::vector<std::string> manualTags(const std::vector<std::string>& section) {
    std::vector<std::string> tags;
    for (size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] == ".TP") {
            tags.push_back(manualText(section[i + 1]));
        }
    }
    return tags;
}

// Every word of text that names a setting: capitals and underscores.
std::vector<std::string> settingNames(const std::string& text) {
    static const std::regex name(R"(\b[A-Z][A-Z_]{2,}\b)");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.push_back(it->str());
    }
    return names;
}

// Every long option a text names at the start of its words.
std::set<std::string> longOptions(const std::string& text) {
    std::set<std::string> options;
    std::istringstream words(text);
    for (std::string word; words >> word && word.starts_with("-");) {
        if (word.starts_with("--")) {
            options.insert(word.substr(0, word.find_first_of(",=[")));
        }
    }
    return options;
}

} // namespace

// The manual says what the program says: its synopsis is --help's usage, it has an entry for
// every option --help lists and none other, every setting --help names once, the examples
// --help shows, and a record line with the keys, in order, and kinds of values of one the
// program writes. It shows no developer's path and no "on port port".
TEST_F(Headless, ManualSaysWhatTheProgramSays) {
    std::vector<std::string> manual;
    {
        std::ifstream in(std::string(NETCHECK_SOURCE_DIR) + "/packaging/netcheck.1.in");
        for (std::string line; std::getline(in, line);) {
            manual.push_back(line);
        }
    }
    ASSERT_FALSE(manual.empty());
    Netcheck helpRun({"--help"});
    std::vector<std::string> help = helpRun.rest();
    EXPECT_EQ(helpRun.exitStatus(), 0);
    ASSERT_FALSE(help.empty());

    // The synopsis, an entry at each .br; the usage, an entry at each "netcheck".
    std::vector<std::string> synopsis(1);
    for (const std::string& line : manualSection(manual, "SYNOPSIS")) {
        if (line == ".br") {
            synopsis.emplace_back();
        } else {
            synopsis.back() += " " + manualText(line);
        }
    }
    std::vector<std::string> usage;
    for (std::string line : help) {
        if (line.empty()) {
            break;
        }
        if (line.starts_with("Usage: ")) {
            line = line.substr(7);
        }
        if (squeezed(line).starts_with("netcheck")) {
            usage.emplace_back();
        }
        ASSERT_FALSE(usage.empty()) << line;
        usage.back() += " " + line;
    }
    std::transform(synopsis.begin(), synopsis.end(), synopsis.begin(), squeezed);
    std::transform(usage.begin(), usage.end(), usage.begin(), squeezed);
    EXPECT_EQ(synopsis, usage);

    std::set<std::string> helpOptions;
    for (const std::string& line : help) {
        if (line.starts_with("  --") && line.size() > 4 &&
            std::islower(static_cast<unsigned char>(line[4]))) {
            helpOptions.merge(longOptions(line));
        }
    }
    std::set<std::string> manualOptions;
    for (const std::string& tag : manualTags(manualSection(manual, "OPTIONS"))) {
        manualOptions.merge(longOptions(tag));
    }
    EXPECT_EQ(manualOptions, helpOptions);

    std::vector<std::string> helpSettings;
    auto environment = std::find(help.begin(), help.end(), "Environment:");
    ASSERT_NE(environment, help.end());
    for (auto line = environment + 1; line != help.end() && !line->empty(); ++line) {
        if (line->starts_with("  ") && std::isupper(static_cast<unsigned char>((*line)[2]))) {
            auto names = settingNames(line->substr(0, line->find("  ", 2)));
            helpSettings.insert(helpSettings.end(), names.begin(), names.end());
        }
    }
    std::vector<std::string> manualSettings;
    for (const std::string& tag : manualTags(manualSection(manual, "ENVIRONMENT"))) {
        auto names = settingNames(tag);
        manualSettings.insert(manualSettings.end(), names.begin(), names.end());
    }
    std::sort(helpSettings.begin(), helpSettings.end());
    std::sort(manualSettings.begin(), manualSettings.end());
    EXPECT_EQ(manualSettings, helpSettings) << "each setting once";

    // Every line of --help's examples, in the manual's (a line cut short with "..." as far as
    // it goes).
    std::vector<std::string> manualLines;
    std::transform(manual.begin(), manual.end(), std::back_inserter(manualLines), manualText);
    auto examples = [&](const std::string& after, const std::string& until) {
        auto first = std::find_if(help.begin(), help.end(),
                                  [&](const std::string& line) { return line.starts_with(after); });
        EXPECT_NE(first, help.end()) << after;
        std::vector<std::string> lines;
        for (auto line = first == help.end() ? first : first + 1;
             line != help.end() && !line->starts_with(until); ++line) {
            if (line->size() > 2 && squeezed(*line) != "...") {
                lines.push_back(line->ends_with("...") ? line->substr(2, line->size() - 5)
                                                       : line->substr(2));
            }
        }
        EXPECT_FALSE(lines.empty()) << after;
        return lines;
    };
    std::vector<std::string> shownInHelp =
        examples("netcheck --headless --mode select --count 8", "A headless run ends");
    for (const std::string& line : examples("  $ netcheck --report", "\x01")) {
        shownInHelp.push_back(line);
    }
    for (const std::string& line : shownInHelp) {
        EXPECT_TRUE(std::any_of(manualLines.begin(), manualLines.end(),
                                [&](const std::string& m) { return m.starts_with(line); }))
            << "the manual's examples lack: " << line;
    }

    // The record line of the manual beside one the program wrote.
    auto example =
        std::find_if(manualLines.begin(), manualLines.end(),
                     [](const std::string& line) { return line.starts_with("{\"v\":"); });
    ASSERT_NE(example, manualLines.end()) << "no record line in the manual";
    ASSERT_TRUE(nlohmann::json::accept(*example)) << *example;
    Netcheck run({"--headless", "--mode", "select", "--count", "1", "--format", "json"});
    std::vector<std::string> written = run.rest();
    ASSERT_EQ(written.size(), 1u) << run.log();
    auto real = nlohmann::ordered_json::parse(written[0]);
    auto inManual = nlohmann::ordered_json::parse(*example);
    std::vector<std::string> realKeys, manualKeys;
    for (const auto& [key, value] : real.items()) {
        realKeys.push_back(key);
        EXPECT_EQ(inManual[key].type_name(), std::string(value.type_name())) << key;
    }
    for (const auto& [key, value] : inManual.items()) {
        manualKeys.push_back(key);
    }
    EXPECT_EQ(manualKeys, realKeys);
    EXPECT_EQ(inManual["ms"].dump(),
              nlohmann::json(std::round(inManual["ms"].get<double>() * 1000) / 1000).dump())
        << "to the microsecond, as the program writes it";

    for (const std::string& line : manualLines) {
        EXPECT_EQ(line.find("/tmp/"), std::string::npos) << line;
        EXPECT_EQ(line.find("port port"), std::string::npos) << line;
    }
}

// Each usage error: status 2, nothing on standard output, one line on standard error that
// names the problem and --help.
TEST_F(Headless, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {{"--mode", "ftp"}, "--mode takes http, reachability or select, not 'ftp'"},
        {{"--headless", "--mode", "ftp"}, "--mode takes http, reachability or select, not 'ftp'"},
        {{"--headless", "--mode", "http", "--count", "0"}, "--count takes a whole number"},
        {{"--headless", "--mode", "http", "--count", "-3"}, "not '-3'"},
        {{"--headless", "--mode", "http", "--count", "x"}, "not 'x'"},
        {{"--headless"}, "--headless needs --mode"},
        {{"--headless", "--count", "3"}, "--headless needs --mode"},
        {{"--headless", "--mode", "http", "--format", "xml"},
         "--format takes text or json, not 'xml'"},
        {{"--mode", "http", "--count", "3"}, "--count works only with --headless"},
        {{"--headless", "--mode", "http", "--loud"}, "unknown argument '--loud'"},
        {{"--verbose"}, "--verbose works only with --headless or --diagnose"},
        {{"--headless", "--mode", "http", "--day", "today"}, "--day works only with --report"},
        {{"--mode"}, "--mode needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Netcheck run(c.args);
        EXPECT_TRUE(run.rest().empty());
        EXPECT_EQ(run.exitStatus(), 2);
        std::string log = run.log();
        EXPECT_TRUE(log.starts_with("netcheck: ")) << log;
        EXPECT_NE(log.find(c.problem), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with("; try 'netcheck --help'\n")) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    Netcheck help({"--help"});
    std::vector<std::string> lines = help.rest();
    EXPECT_EQ(help.exitStatus(), 0);
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    for (const char* option :
         {"--mode MODE", "--headless", "--count N", "--format FORMAT", "--help", "--version"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}
