// The real netcheck window under Xvfb: keys pressed with xdotool, the background colour read
// from screenshots, the log read from the program's standard error. Runs in a network
// namespace with the throwaway PostgreSQL server (scripts/netns-run --pg) and an HTTP server
// of the test's own on the test host's port 80.
#include "Command.h"
#include "PgCluster.h"
#include "Process.h"
#include "ProxiedCluster.h"
#include "StoppedCluster.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "XServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string white = "#FFFFFF", green = "#00FF00", yellow = "#FFFF00", orange = "#FF8000",
                  red = "#FF0000";

std::string colourFor(int score) {
    return score == 5 ? green : score >= 3 ? yellow : score >= 1 ? orange : red;
}

// The lines of log that are neither a log line of process pid nor a further line of one.
std::vector<std::string> notOurs(const std::string& log, pid_t pid) {
    std::regex ours("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} netcheck\\[" +
                    std::to_string(pid) + ":\\d+\\] .*");
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('\t') && !std::regex_match(line, ours)) {
            out.push_back(line);
        }
    }
    return out;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        // An X server of the test's own: one left unresponsive by an earlier test (seen under
        // load, a new client's connect then hangs) cannot take the next test with it.
        xvfb = std::make_unique<XServer>("640x480x24");
        display = xvfb->display();
        setenv("DISPLAY", display.c_str(), 1);
        logPath = "/tmp/netcheck-window-" + std::to_string(getpid()) + ".log";
        stateHome = "/tmp/netcheck-window-state-" + std::to_string(getpid());
        // Without a runtime folder Qt warns at start: a message of Qt's own in every run.
        app = std::make_unique<Process>(std::vector<std::string>{NETCHECK_BINARY},
                                        std::vector<std::string>{"QT_QPA_PLATFORM=xcb",
                                                                 "XDG_STATE_HOME=" + stateHome,
                                                                 "XDG_RUNTIME_DIR="},
                                        logPath);
        appPid = app->pid();
        // A fresh search each time, each bounded: xdotool's own --sync was seen to miss, for
        // good, a window that was already mapped, and under load a connect to the X server to
        // hang.
        ASSERT_TRUE(waitUntil(
            20s,
            [this] {
                try {
                    window = trim(Command::run({"timeout", "5", "xdotool", "search",
                                                "--onlyvisible", "--name", "^netcheck$"}));
                } catch (const std::exception&) {
                    window.clear(); // none yet: xdotool says so with its status
                }
                return !window.empty();
            },
            100ms))
            << "no window";
        window = window.substr(0, window.find('\n'));
        // First paint: both corners show the view's own colour, not the black of the root.
        ASSERT_TRUE(waitUntil(5s, [this] {
            std::string corner = pixel(8, 8);
            return corner != "#000000" && corner == pixel(631, 471);
        })) << "the window was never painted";
    }
    void TearDown() override {
        app.reset();
        xvfb.reset();
        // In the sanitizer build a finding in netcheck is written to its standard error.
        EXPECT_EQ(logText().find("Sanitizer"), std::string::npos);
        EXPECT_EQ(logText().find("runtime error:"), std::string::npos);
        EXPECT_EQ(notOurs(logText(), appPid), std::vector<std::string>{})
            << "every line of standard error is one of netcheck's log lines";
        if (HasFailure()) {
            std::cerr << "netcheck's log:\n" << logText();
        }
        unlink(logPath.c_str());
        std::filesystem::remove_all(stateHome);
    }
    // The lines of today's record file whose mode is mode.
    size_t recordLines(const std::string& mode) {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(stateHome + "/netcheck")) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                n += line.find("\"mode\":\"" + mode + "\"") != std::string::npos ? 1 : 0;
            }
        }
        return n;
    }

    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
            s.pop_back();
        }
        return s;
    }
    void press(const char* key) {
        Command::run({"xdotool", "windowfocus", "--sync", window, "key", key});
    }
    // The colour of one screen pixel, as #RRGGBB.
    std::string pixel(int x, int y) {
        std::string out = Command::run({"import", "-display", display, "-window", "root", "-crop",
                                        "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                        "-depth", "8", "txt:-"});
        // "# ImageMagick pixel enumeration: ...\n0,0: (255,255,255)  #FFFFFF  white"
        size_t hash = out.find('#', out.find('\n'));
        return hash == std::string::npos ? out : out.substr(hash, 7);
    }
    // Waits up to a second for the background to show colour; gives what it shows.
    std::string background(const std::string& expected) {
        std::string seen;
        waitUntil(1s, [&] { return (seen = pixel(8, 8)) == expected; });
        return seen;
    }
    std::string logText() { return fileText(logPath); }
    // The messages of the log, without their prefix; Qt's own ("Qt warning: ...") only when
    // asked for, for they depend on the machine and say nothing of the probes.
    std::vector<std::string> messages(bool withQts = false) {
        std::vector<std::string> out;
        std::istringstream lines(logText());
        std::string line;
        while (std::getline(lines, line)) {
            size_t end = line.find("] ");
            if (line.find(" netcheck[") == 23 && end != std::string::npos &&
                (withQts || line.compare(end + 2, 3, "Qt ") != 0)) {
                out.push_back(line.substr(end + 2));
            }
        }
        return out;
    }
    size_t countOf(const std::string& prefix) {
        size_t n = 0;
        for (const auto& m : messages()) {
            n += m.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    bool waitForCount(const std::string& prefix, size_t n) {
        return waitUntil(
            15s, [&] { return countOf(prefix) >= n; }, 50ms);
    }
    std::string lastSuccesses() {
        auto all = messages();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->rfind("Successes: ", 0) == 0) {
                return *it;
            }
        }
        return "";
    }
    // After each further tick the background shows the colour of its "Successes: N"; stops
    // once the score reaches target. Call it in ASSERT_NO_FATAL_FAILURE.
    void followScoreTo(int target) {
        size_t seen = countOf("Successes: ");
        for (int tick = 0; tick < 30; ++tick) {
            ASSERT_TRUE(waitForCount("Successes: ", ++seen));
            // The next tick may come before a screenshot does: the colour is held against the
            // latest score each time.
            int score = 0;
            std::string colour;
            EXPECT_TRUE(waitUntil(2s,
                                  [&] {
                                      score = std::stoi(lastSuccesses().substr(11));
                                      return (colour = pixel(8, 8)) == colourFor(score);
                                  }))
                << "score " << score << ", colour " << colour;
            if (score == target) {
                return;
            }
            seen = countOf("Successes: ");
        }
        FAIL() << "the score never reached " << target;
    }
    void faultPassesByItself(PgProxy::OnQuery fault, const std::string& logged);
    // Presses key, checks the window turns white at once and shows green by the fifth tick.
    // The fifth tick is told by its "Attempts: 5", so a tick of the old mode that ends after
    // the press is not taken for one of the new mode. Call it in ASSERT_NO_FATAL_FAILURE.
    void startModeAndReachGreen(const char* key) {
        size_t before = countOf("Attempts: 5");
        press(key);
        EXPECT_EQ(background(white), white);
        ASSERT_TRUE(waitForCount("Attempts: 5", before + 1));
        auto all = messages();
        auto fifth = std::find(all.rbegin(), all.rend(), "Attempts: 5");
        ASSERT_NE(fifth, all.rend());
        waitUntil(1s, [&] { // its "Successes" line follows
            all = messages();
            fifth = std::find(all.rbegin(), all.rend(), "Attempts: 5");
            return fifth != all.rbegin();
        });
        ASSERT_NE(fifth, all.rend());
        ASSERT_NE(fifth, all.rbegin());
        EXPECT_EQ(*std::prev(fifth), "Successes: 5");
        EXPECT_EQ(background(green), green);
    }

    std::unique_ptr<XServer> xvfb;
    std::string display;
    std::unique_ptr<Process> app;
    pid_t appPid = 0;
    std::string window;
    std::string logPath;
    std::string stateHome;
};

} // namespace

TEST_F(Window, HttpGetGoesGreenThenWalksDownToRed) {
    TestHttpServer http(NETCHECK_TEST_HOST, 80);
    // Idle: nothing logged, and the view fills the screen (both corners show it).
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(pixel(8, 8), pixel(631, 471));
    EXPECT_NE(pixel(8, 8), white);

    ASSERT_NO_FATAL_FAILURE(startModeAndReachGreen("1"));
    EXPECT_EQ(recordLines("http"), 5u) << "one record per tick";
    auto all = messages();
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(std::count(all.begin(), all.end(), "Attempts: " + std::to_string(i)), 1);
    }
    EXPECT_EQ(all.front(), "Attempts: 1");
    EXPECT_EQ(pixel(631, 471), green);

    http.setStatus(500);
    ASSERT_NO_FATAL_FAILURE(followScoreTo(0));
    EXPECT_EQ(background(red), red);

    // Every line carries the NSLog-style prefix of this process.
    std::istringstream lines(logText());
    std::string line, pid = std::to_string(app->pid());
    while (std::getline(lines, line)) {
        if (line.find("netcheck[") != std::string::npos) {
            int y, mo, d, h, mi, s, ms;
            EXPECT_EQ(std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &y, &mo, &d, &h, &mi,
                                  &s, &ms),
                      7)
                << line;
            EXPECT_EQ(line.substr(23, 10 + pid.size()), " netcheck[" + pid) << line;
        }
    }
}

TEST_F(Window, ReachabilityGoesGreen) {
    ASSERT_NO_FATAL_FAILURE(startModeAndReachGreen("2"));
}

TEST_F(Window, SelectFollowsTheServerDownAndUp) {
    ASSERT_NO_FATAL_FAILURE(startModeAndReachGreen("3"));
    StoppedCluster stopped;
    ASSERT_NO_FATAL_FAILURE(followScoreTo(0));
    stopped.start();
    ASSERT_NO_FATAL_FAILURE(followScoreTo(5));
    EXPECT_EQ(background(green), green);
}

// A fault lasts as long as it lasts: once the server answers again, the window goes back to
// green within six ticks, with no press.
void Window::faultPassesByItself(PgProxy::OnQuery fault, const std::string& logged) {
    ProxiedCluster server(NETCHECK_TEST_HOST);
    ASSERT_NO_FATAL_FAILURE(startModeAndReachGreen("3"));
    server.proxy().setOnQuery(fault);
    size_t before = countOf("Successes: ");
    ASSERT_TRUE(waitForCount("Successes: ", before + 2));
    EXPECT_GE(countOf(logged), 1u);
    EXPECT_NE(lastSuccesses(), "Successes: 5");
    EXPECT_NE(background(green), green);
    server.proxy().setOnQuery(PgProxy::OnQuery::Forward);
    size_t answered = countOf("Successes: ");
    ASSERT_NO_FATAL_FAILURE(followScoreTo(5));
    // One tick may still have been held when the server answered again.
    EXPECT_LE(countOf("Successes: ") - answered, 7u);
    EXPECT_EQ(background(green), green);
}

TEST_F(Window, StalledStatementPassesWithoutAPress) {
    faultPassesByItself(PgProxy::OnQuery::Hold, "Debug: Statement timed out after 2 s: SELECT 1");
}

TEST_F(Window, FailedStatementPassesWithoutAPress) {
    faultPassesByItself(PgProxy::OnQuery::AnswerWithError, "Debug: SQL Error: ERROR:  injected");
}

TEST_F(Window, PressDuringASlowTickTakesEffectWhenItEnds) {
    TestHttpServer http(NETCHECK_TEST_HOST, 80);
    StoppedCluster stopped;
    TestHttpServer silent(NETCHECK_TEST_HOST, 9567); // every SQL tick waits out its connect
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    struct Case {
        const char* name;
        std::function<void()> pressHttpGet;
    };
    const Case cases[] = {
        {"key 1", [this] { press("1"); }},
        // The HTTP GET button: the first of the row of four centred at the window's foot.
        {"mouse click",
         [this] {
             Command::run({"xdotool", "mousemove", "--window", window, "105", "437", "click", "1"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t sqlTicks = countOf(" host=");
        int requests = http.requestCount();
        press("3");
        // Wait until an SQL tick is under way (its connection line comes first, then two
        // seconds of waiting on the silent port), then press while it holds the window.
        EXPECT_TRUE(waitForCount(" host=", sqlTicks + 1));
        size_t ticksBefore = countOf("Attempts: ");
        c.pressHttpGet();
        // The SQL tick ends (its "Attempts"), then one HTTP tick follows a second later.
        EXPECT_TRUE(waitForCount("Attempts: ", ticksBefore + 2));
        EXPECT_EQ(countOf(" host="), sqlTicks + 1) << "an SQL tick started after the press";
        EXPECT_EQ(http.requestCount(), requests + 1);
        EXPECT_EQ(messages().back(), "Attempts: 1") << "the HTTP mode started anew";
    }
    app.reset(); // no more ticks against the server when it comes back
}

TEST_F(Window, QtsOwnWarningsAreLogLines) {
    EXPECT_TRUE(waitUntil(5s, [this] {
        auto all = messages(true);
        return std::count_if(all.begin(), all.end(), [](const std::string& message) {
                   return message.starts_with(
                       "Qt warning: QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ");
               }) == 1;
    })) << logText();
    // Every line being one of ours is checked after each test.
}

// Without a display, before any line of Qt's, one line says so and names what works without
// one, the mode given if one was; Qt's own lines follow as log lines; the status is 1.
TEST(WindowWithoutDisplay, TheFirstLineNamesWhatWorksWithoutOne) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "netcheck --headless --mode MODE (http, reachability or select)"},
        {{"--mode", "select"}, "netcheck --headless --mode select "},
    };
    for (const auto& [args, headless] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::string logPath = "/tmp/netcheck-no-display-" + std::to_string(getpid()) + ".log";
        std::vector<std::string> argv = {NETCHECK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        Process app(argv,
                    {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4242",
                     "WAYLAND_DISPLAY=", "XDG_STATE_HOME=/tmp/netcheck-no-display-state"},
                    logPath);
        std::optional<int> status = app.exitStatus(10s);
        std::string log = fileText(logPath);
        unlink(logPath.c_str());
        EXPECT_EQ(status, 1);
        EXPECT_EQ(notOurs(log, app.pid()), std::vector<std::string>{}) << log;
        std::istringstream lines(log);
        std::string first;
        std::getline(lines, first);
        EXPECT_NE(first.find("] netcheck needs a graphical display (X11 or Wayland)"),
                  std::string::npos)
            << log;
        EXPECT_NE(first.find(headless), std::string::npos) << first;
        EXPECT_NE(first.find("netcheck --diagnose"), std::string::npos) << first;
        EXPECT_EQ(first.find("] Qt "), std::string::npos) << "Qt spoke first: " << first;
        EXPECT_NE(log.find("] Qt warning: qt.qpa.xcb: could not connect to display :4242\n"),
                  std::string::npos)
            << log;
    }
}
