// What a service tells systemd, against a stand-in for systemd's notify socket: the notifier's
// messages and each kind of bad input it meets (a socket missing, full or not a socket, odd
// watchdog settings), each with its log line and never a wait; then the real netcheck as the
// unit starts it, in a network namespace of its own: READY, WATCHDOG every tick, STATUS with
// the verdict, keep-alives that stop with the loop and come within the watchdog's time during
// slow ticks, and a configuration error that ends it with status 2 before it is ready; the
// settings file's mode and owner and slips of its form in the password, each with its line.
#include "BoundUnixSocket.h"
#include "LogCapture.h"
#include "NetcheckProcess.h"
#include "NotifyListener.h"
#include "TemporaryFolder.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "terminal/ServiceNotifier.h"
#include "terminal/ServiceSettings.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace std::chrono_literals;

namespace {

const std::string host = NETCHECK_TEST_HOST;

// How many of the captured log lines hold part.
size_t linesWith(const LogCapture& log, const std::string& part) {
    auto lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

RunStatus failedTick() {
    RunStatus status;
    status.state = "Down";
    status.lastTick = "Connection refused";
    status.next = "Nothing on 10.0.0.5 accepts connections on port 9567: start the server there";
    status.lastRecord = TickRecord{};
    status.lastRecord->outcome = ProbeOutcome::failed(FailureClass::Refused, std::nullopt);
    return status;
}

} // namespace

TEST(Service, TellsReadyEachTickAndStopping) {
    TemporaryFolder folder;
    for (std::string path : {(folder.path() / "notify").string(),
                             std::string("@netcheck-test-") + std::to_string(getpid())}) {
        SCOPED_TRACE(path);
        NotifyListener systemd(path);
        LogCapture log;
        ServiceNotifier notifier(path, "30000000", std::to_string(getpid()));
        EXPECT_TRUE(notifier.watchdog());
        notifier.ready("Measuring 0/5: SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting");
        notifier.tick(ServiceNotifier::statusLine(failedTick()));
        notifier.ready("told once");
        notifier.stopping();
        std::vector<std::string> got;
        for (int i = 0; i < 3; ++i) {
            auto message = systemd.next();
            ASSERT_TRUE(message);
            got.push_back(message->text);
        }
        EXPECT_EQ(got, (std::vector<std::string>{
                           "READY=1\nSTATUS=Measuring 0/5: SQL SELECT "
                           "10.0.0.5:9567/kbtdata_zel_voting",
                           "WATCHDOG=1\nSTATUS=Down: Connection refused \u2014 next: Nothing on "
                           "10.0.0.5 accepts connections on port 9567: start the server there",
                           "STOPPING=1"}));
        EXPECT_EQ(log.text(), "") << "a good socket and watchdog need no word";
    }
}

// A first tick that runs before the start is told (a tick at once) tells the start with it.
TEST(Service, AFirstTickBeforeReadyTellsReady) {
    TemporaryFolder folder;
    NotifyListener systemd((folder.path() / "notify").string());
    ServiceNotifier notifier(systemd.path(), "30000000", std::nullopt);
    notifier.tick("Good: OK in 1 ms");
    notifier.ready("too late");
    notifier.tick("Good: OK in 2 ms");
    auto first = systemd.next();
    auto second = systemd.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text, "READY=1\nWATCHDOG=1\nSTATUS=Good: OK in 1 ms");
    EXPECT_EQ(second->text, "WATCHDOG=1\nSTATUS=Good: OK in 2 ms");
    EXPECT_FALSE(systemd.next(100ms));
}

TEST(Service, StatusLineIsOneLineOfTheVerdict) {
    RunStatus ok;
    ok.state = "Good";
    ok.lastTick = "OK in 2.4 ms";
    ok.next = "never shown after an ok tick";
    ok.lastRecord = TickRecord{};
    ok.lastRecord->outcome = ProbeOutcome::success();
    EXPECT_EQ(ServiceNotifier::statusLine(ok), "Good: OK in 2.4 ms");
    RunStatus broken = failedTick();
    broken.next = "first\nsecond";
    EXPECT_EQ(ServiceNotifier::statusLine(broken),
              "Down: Connection refused \u2014 next: first second");
}

// Each odd watchdog setting: whether ticks keep the watchdog alive, and the one line it gets.
TEST(Service, WatchdogSettingsEachGetTheirLine) {
    TemporaryFolder folder;
    std::string path = (folder.path() / "notify").string();
    NotifyListener systemd(path);
    std::string self = std::to_string(getpid());
    struct Case {
        std::optional<std::string> usec;
        std::optional<std::string> pid;
        bool keepAlive;
        std::string line; // empty: none
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, ""},
        {"30000000", std::nullopt, true, ""},
        {"30000000", self, true, ""},
        {"0", self, false, "WATCHDOG_USEC is 0, which asks for no watchdog: no keep-alive is sent"},
        {"-5", self, true,
         "WATCHDOG_USEC='-5' is not a number of microseconds: the watchdog keep-alive goes with "
         "every tick all the same"},
        {"99999999999999999999999", self, true, "is not a number of microseconds"},
        {"lots\x1b[2J", self, true, "WATCHDOG_USEC='lots\\x1b[2J' is not a number"},
        {"3000000", self, true,
         "The watchdog's 3 s (WatchdogSec=) leaves too little room for the longest tick, 9 s: a "
         "slow tick within its limits could be taken for a stuck one; give WatchdogSec= at least "
         "18 s"},
        {"30000000", "1", false, "WATCHDOG_PID='1' is not this process"},
        {"30000000", "abc", false, "WATCHDOG_PID='abc' is not this process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usec.value_or("(unset)") + " " + c.pid.value_or("(unset)"));
        LogCapture log;
        ServiceNotifier notifier(path, c.usec, c.pid);
        EXPECT_EQ(notifier.watchdog(), c.keepAlive);
        notifier.tick("Good: OK in 1 ms");
        auto message = systemd.next();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text.find("WATCHDOG=1\n") != std::string::npos, c.keepAlive)
            << message->text;
        if (c.line.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(log.lines().size(), 1u) << log.text();
            EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        }
    }
}

// A socket that cannot take the message: one line while it stays so, no wait, and the line
// again only after messages went through in between.
TEST(Service, BadSocketsGetOneLineAndNeverWait) {
    TemporaryFolder folder;
    std::string file = (folder.path() / "file").string();
    std::ofstream(file) << "not a socket\n";
    struct Case {
        std::string socket;
        std::string line;
    };
    const std::vector<Case> cases = {
        {(folder.path() / "missing").string(),
         "Cannot tell systemd how the service does through NOTIFY_SOCKET " +
             (folder.path() / "missing").string() + " (No such file or directory)"},
        {file, "(Connection refused)"},
        {"relative/notify", "NOTIFY_SOCKET='relative/notify' is neither an absolute path nor an "
                            "abstract socket (@name): systemd is not told how the service does"},
        {"", "NOTIFY_SOCKET='' is neither an absolute path"},
        {"@", "NOTIFY_SOCKET='@' is neither an absolute path"},
        {"/" + std::string(200, 'x'), "NOTIFY_SOCKET is 201 bytes long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.socket);
        LogCapture log;
        ServiceNotifier notifier(c.socket, "30000000", std::nullopt);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            notifier.tick("Down: No answer in time");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }

    // A manager that does not read: its socket fills, and each message after is left out at
    // once. Once it reads again, messages go through, and a later jam is said again.
    std::string jammed = (folder.path() / "jammed").string();
    FileDescriptor manager = boundUnixSocket(jammed);
    ASSERT_TRUE(manager.valid());
    LogCapture log;
    ServiceNotifier notifier(jammed, "30000000", std::nullopt);
    auto fill = [&] {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) {
            notifier.tick("Good: OK in 1 ms");
        }
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(fill(), 1s);
    const std::string full = "systemd's notify socket " + jammed + " is full";
    EXPECT_EQ(linesWith(log, full), 1u) << log.text();
    char buffer[256];
    while (::recv(manager.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    notifier.tick("Good: OK in 1 ms");
    ASSERT_GT(::recv(manager.get(), buffer, sizeof buffer, MSG_DONTWAIT), 0);
    EXPECT_LT(fill(), 1s);
    EXPECT_EQ(linesWith(log, full), 2u) << log.text();
}

// The real program, as the unit starts it with systemd's variables: ready once its first tick
// is scheduled, a keep-alive and the state line after every tick, the state following the
// verdict, and nothing from it while its loop is stopped.
TEST(Service, TheProgramTellsEveryTickAndItsVerdict) {
    TemporaryFolder folder;
    NotifyListener systemd((folder.path() / "notify").string());
    TestHttpServer http(host, 80);
    http.setStatus(200);
    NetcheckProcess netcheck(NETCHECK_BINARY, {"--headless", "--mode", "http"},
                             {"NOTIFY_SOCKET=" + systemd.path(), "WATCHDOG_USEC=30000000"});
    auto ready = systemd.next();
    ASSERT_TRUE(ready) << netcheck.log();
    EXPECT_EQ(ready->text, "READY=1\nSTATUS=Measuring 0/5: HTTP GET http://" + host + "/");
    auto tickMessage = [&]() -> std::string {
        auto message = systemd.next();
        if (!message) {
            ADD_FAILURE() << "no message after a tick\n" << netcheck.log();
            return "";
        }
        EXPECT_TRUE(message->text.starts_with("WATCHDOG=1\nSTATUS=")) << message->text;
        return message->value("STATUS").value_or("");
    };
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(netcheck.line()) << netcheck.log();
        EXPECT_TRUE(tickMessage().starts_with("Measuring " + std::to_string(i) + "/5: OK in "));
    }
    http.setStatus(503);
    std::string status;
    ASSERT_TRUE(waitUntil(10s, [&] {
        status = tickMessage();
        return status.find("HTTP 503") != std::string::npos;
    }));
    EXPECT_NE(status.find(": HTTP 503 \u2014 next: The web server on " + host), std::string::npos)
        << status;

    // A stopped loop tells nothing; it is what systemd's watchdog (WatchdogSec=) acts on.
    kill(netcheck.pid(), SIGSTOP);
    while (systemd.next(300ms)) {
    }
    EXPECT_FALSE(systemd.next(3s)) << "a message from a stopped loop";
    kill(netcheck.pid(), SIGCONT);
    EXPECT_TRUE(systemd.next(3s)) << "no message once the loop goes on";

    // One message a tick: as many keep-alives as records.
    kill(netcheck.pid(), SIGTERM);
    EXPECT_EQ(netcheck.exitStatus(), 1);
    // The listener's thread may still be reading what the program sent before it ended.
    std::optional<NotifyListener::Message> last;
    while (auto message = systemd.next(1s)) {
        last = message;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "STOPPING=1");
    auto all = systemd.all();
    auto keepAlives = std::count_if(all.begin(), all.end(), [](const auto& message) {
        return message.text.starts_with("WATCHDOG=1\n");
    });
    EXPECT_EQ(static_cast<size_t>(keepAlives), netcheck.records().size());
}

// Ticks that wait out their limit (a web server that never answers) keep the keep-alives well
// within the unit's WatchdogSec=30s: a slow tick is not a stuck loop.
TEST(Service, SlowTicksKeepTheWatchdogAlive) {
    TemporaryFolder folder;
    NotifyListener systemd((folder.path() / "notify").string());
    TestHttpServer http(host, 80);
    http.setBehaviour(TestHttpServer::Behaviour::Silent);
    NetcheckProcess netcheck(NETCHECK_BINARY, {"--headless", "--mode", "http", "--count", "4"},
                             {"NOTIFY_SOCKET=" + systemd.path(), "WATCHDOG_USEC=30000000"});
    EXPECT_EQ(netcheck.exitStatus(30s), 1);
    std::vector<NotifyListener::Clock::time_point> times;
    for (const auto& message : systemd.all()) {
        if (message.text.starts_with("READY=1") || message.text.starts_with("WATCHDOG=1")) {
            times.push_back(message.time);
        }
    }
    ASSERT_EQ(times.size(), 5u) << netcheck.log();
    for (size_t i = 1; i < times.size(); ++i) {
        auto gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 900ms) << "tick " << i << " waited out its second";
        EXPECT_LT(gap, std::chrono::duration<double>(ServiceNotifier::longestTickSeconds))
            << "tick " << i;
    }
    for (const std::string& record : netcheck.records()) {
        EXPECT_NE(record.find("\"failure\":\"timeout\""), std::string::npos) << record;
    }
}

// A configuration error ends it before it is ready, with status 2 (the unit's
// RestartPreventExitStatus=) and one line that says what to change.
TEST(Service, AConfigurationErrorEndsItBeforeReady) {
    TemporaryFolder folder;
    NotifyListener systemd((folder.path() / "notify").string());
    TestHttpServer taken("127.0.0.1", 9633);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--headless", "--mode", "select", "--metrics-listen", "9633"},
         "netcheck: cannot serve metrics on 127.0.0.1:9633: Address already in use; give "
         "--metrics-listen a port no other program holds and an address of this machine\n"},
        {{"--headless", "--mode", "select", "--metrics-listen", "10.9.9.9"},
         "netcheck: cannot serve metrics on 10.9.9.9:9633: Cannot assign requested address; "
         "give --metrics-listen a port no other program holds and an address of this machine\n"},
        {{"--headless", "--mode", "foo"}, "try 'netcheck --help'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        NetcheckProcess netcheck(NETCHECK_BINARY, c.args,
                                 {"NOTIFY_SOCKET=" + systemd.path(), "WATCHDOG_USEC=30000000"});
        EXPECT_EQ(netcheck.exitStatus(), 2);
        std::string log = netcheck.log();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_TRUE(log.ends_with(c.line)) << log;
        EXPECT_TRUE(netcheck.records().empty());
    }
    EXPECT_TRUE(systemd.all().empty()) << systemd.all().front().text;
}

// The settings file as the service sees it, and slips of its form in the password: a line each,
// and never the password or a part of it.
TEST(Service, SettingsSlipsEachGetALineWithoutThePassword) {
    TemporaryFolder folder;
    std::string settings = (folder.path() / "netcheck.env").string();
    std::ofstream(settings) << "#TORVO_PG_PASSWORD=\n";
    struct Case {
        mode_t mode;
        uid_t owner;
        std::optional<std::string> password;
        std::vector<std::string> lines; // a part of each line, in order
    };
    const std::vector<Case> cases = {
        {0600, 0, std::nullopt, {}},
        {0600, 0, "s3cret-pass#word", {}},
        {0644,
         0,
         std::nullopt,
         {"may be read by others (mode 0644) and may hold the database password: chmod 600 " +
          settings}},
        {0600, 1234, std::nullopt, {"belongs to uid 1234, not root: chown root:root " + settings}},
        {0600, 0, "s3cret-pass\r", {"TORVO_PG_PASSWORD holds a carriage return"}},
        {0600, 0, "s3cret-pass # the old one", {"TORVO_PG_PASSWORD holds ' #'"}},
        {0600, 0, "\"s3cret-pass\"", {"TORVO_PG_PASSWORD begins or ends with a quote"}},
        {0640, 0, "'s3cret-pass' # new", {"mode 0640", "' #'", "a quote"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner) + " " +
                     c.password.value_or("(unset)"));
        ASSERT_EQ(chmod(settings.c_str(), c.mode), 0);
        ASSERT_EQ(chown(settings.c_str(), c.owner, 0), 0);
        auto lines = ServiceSettings::problems(settings, c.password);
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("s3cret"), std::string::npos) << lines[i];
        }
    }
    // A file the service cannot see, as installed (its folder root's alone), says nothing.
    EXPECT_TRUE(ServiceSettings::problems((folder.path() / "missing").string(), "pw").empty());
}
