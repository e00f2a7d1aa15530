// The runner's core alone: failure classes, the score window, the tick record as JSON, the
// statistics of a scripted run, the panel's words, and the record file on a real file system.
#include "FileLines.h"
#include "InterruptAfter.h"
#include "NotRegularFiles.h"
#include "TmpfsMount.h"
#include "base/FailureClass.h"
#include "base/RegularFile.h"
#include "base/TextCut.h"
#include "base/TextFormat.h"
#include "diagnosis/DiagnosisLadder.h"
#include "model/FailureWords.h"
#include "model/LinkWatch.h"
#include "model/NextStep.h"
#include "model/RunStatus.h"
#include "model/ScoreWindow.h"
#include "model/TickRecord.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

const std::vector<std::string> keys = {
    "v",       "time",   "run",  "pid", "mode",   "host",      "attempt", "ok",  "score",
    "failure", "detail", "next", "ms",  "phases", "interface", "source",  "hop", "stage"};

// 2026-12-15T10:00:00Z
const Clock::time_point noon = Clock::from_time_t(1797328800);

TickRecord recordAt(Clock::time_point time, bool ok, double ms, int attempt = 1) {
    TickRecord record;
    record.time = time;
    // The monotonic clock keeps step with the wall clock here; a test of steps sets its own.
    record.steadyTime = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(time - noon));
    record.mode = "select";
    record.host = "10.0.0.5";
    record.attempt = attempt;
    record.ms = ms;
    record.outcome = ok ? ProbeOutcome::success()
                        : ProbeOutcome::failed(FailureClass::Refused, "Connection refused");
    return record;
}

// A fresh folder under /tmp, removed at the end of the test.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("netcheck-records-" + std::to_string(getpid()));
    Folder() { std::filesystem::remove_all(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Day files holding one line each, for count days from the day of first on.
void makeDays(const std::filesystem::path& folder, Clock::time_point first, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / RecordFile::fileName(first + std::chrono::hours(24 * i))) << "{}\n";
    }
}

// From this many calls on, readdir fails with EIO; below 0, never.
std::atomic<int> readdirCallsBeforeFailing{-1};
std::atomic<int> readdirFailures{0};

} // namespace

// readdir as the C library has it, or failing with an I/O error once the test says so: a
// folder that breaks while it is read, which no file system here shows on demand.
extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    if (readdirCallsBeforeFailing.load() == 0) {
        ++readdirFailures;
        errno = EIO;
        return nullptr;
    }
    if (readdirCallsBeforeFailing.load() > 0) {
        --readdirCallsBeforeFailing;
    }
    return real(dir);
}

TEST(FailureClasses, NamesAreTheRecordVocabulary) {
    const std::vector<std::pair<FailureClass, std::string>> names = {
        {FailureClass::Dns, "dns"},
        {FailureClass::NoRoute, "no_route"},
        {FailureClass::LinkDown, "link_down"},
        {FailureClass::CellularNotAllowed, "cellular_not_allowed"},
        {FailureClass::Refused, "refused"},
        {FailureClass::Timeout, "timeout"},
        {FailureClass::Reset, "reset"},
        {FailureClass::Protocol, "protocol"},
        {FailureClass::HttpStatus, "http_status"},
        {FailureClass::Auth, "auth"},
        {FailureClass::Database, "database"},
        {FailureClass::Query, "query"},
        {FailureClass::Lost, "lost"},
        {FailureClass::ServerBusy, "server_busy"},
        {FailureClass::ServerUnavailable, "server_unavailable"},
        {FailureClass::Other, "other"},
    };
    for (const auto& [failure, name] : names) {
        EXPECT_EQ(failureClassName(failure), name);
        EXPECT_EQ(failureClassNamed(name), failure);
    }
    EXPECT_EQ(failureClassNamed("nonsense"), std::nullopt);
}

TEST(FailureClasses, ASocketErrnoNamesOneNetworkFaultForEveryProbe) {
    struct Case {
        const char* name;
        int error;
        FailureClass failure;
    };
    const Case cases[] = {
        {"ECONNREFUSED", ECONNREFUSED, FailureClass::Refused},
        {"ENETUNREACH", ENETUNREACH, FailureClass::NoRoute},
        {"EHOSTUNREACH", EHOSTUNREACH, FailureClass::NoRoute},
        {"ENETDOWN", ENETDOWN, FailureClass::LinkDown},
        {"ETIMEDOUT", ETIMEDOUT, FailureClass::Timeout},
        {"ECONNRESET", ECONNRESET, FailureClass::Reset},
        {"EPIPE", EPIPE, FailureClass::Reset},
        // A prohibit route, a blackhole route, no error at all: none of the classes.
        {"EACCES", EACCES, FailureClass::Other},
        {"EINVAL", EINVAL, FailureClass::Other},
        {"0", 0, FailureClass::Other},
        {"-1", -1, FailureClass::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureClassOfErrno(c.error), c.failure);
    }
}

TEST(NextSteps, EveryClassHasOneSentenceWithEveryPlaceholderKnown) {
    const NextStep::Values all{"10.0.0.5", "9567", "wlan0", "192.168.1.5", "10.0.0.1", ""};
    for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
        auto failure = static_cast<FailureClass>(c);
        SCOPED_TRACE(failureClassName(failure));
        // The words the values call for: a firewall or neighbour that is not the host's own.
        std::string_view words = failureClassNextStep(failure, NextStep::variant(failure, all));
        EXPECT_GE(words.size(), 40u) << "a sentence a field engineer can act on";
        EXPECT_NE(words.find(": "), std::string_view::npos) << "what is wrong: what to check";
        for (const NextStep::Values& values : {all, NextStep::Values{}}) {
            std::string text = NextStep::text(failure, values);
            EXPECT_EQ(text.find_first_of("{}[]"), std::string::npos) << text;
            EXPECT_EQ(text.find("  "), std::string::npos) << text;
            EXPECT_EQ(text.find(" :"), std::string::npos) << text;
            EXPECT_EQ(text.find("(null)"), std::string::npos) << text;
            EXPECT_NE(text.back(), '.') << text;
        }
        // Each value the run knows lands in the words where they use it, and only there.
        std::string filled = NextStep::text(failure, all);
        for (const auto& [placeholder, value] :
             {std::pair{"{host}", "10.0.0.5"}, std::pair{"{port}", "9567"},
              std::pair{"{interface}", "wlan0"}, std::pair{"{source}", "192.168.1.5"},
              std::pair{"{hop}", "10.0.0.1"}, std::pair{"{role}", "torvo_admin"},
              std::pair{"{database}", "kbtdata_zel_voting"},
              std::pair{"{password_variable}", "TORVO_PG_PASSWORD"}}) {
            EXPECT_EQ(words.find(placeholder) != std::string_view::npos,
                      filled.find(value) != std::string::npos)
                << placeholder;
        }
    }
}

TEST(NextSteps, ValuesFromTheRunFillTheWords) {
    struct Case {
        const char* name;
        FailureClass failure;
        NextStep::Values values;
        std::string expected;
    };
    const Case cases[] = {
        {"login denied, the address known", FailureClass::LoginDenied,
         NextStep::of("select", "10.0.0.5", "wlan0", "192.168.1.5"),
         "The server does not admit torvo_admin from 192.168.1.5: its pg_hba.conf needs an entry "
         "for this device's address, and the role needs LOGIN"},
        {"login denied, no address read", FailureClass::LoginDenied,
         NextStep::of("select", "10.0.0.5", "", ""),
         "The server does not admit torvo_admin: its pg_hba.conf needs an entry for this "
         "device's address, and the role needs LOGIN"},
        {"no route", FailureClass::NoRoute, NextStep::of("reachability", "10.1.2.3", "", ""),
         "This device has no route to 10.1.2.3: check the Wi-Fi or cable, and the VPN"},
        {"refused, the database port", FailureClass::Refused,
         NextStep::of("select", "10.0.0.5", "lo", "127.0.0.1"),
         "Nothing on 10.0.0.5 accepts connections on port 9567: start the server there, or open "
         "the port in its firewall"},
        {"refused, the web port", FailureClass::Refused, NextStep::of("http", "10.0.0.5", "", ""),
         "Nothing on 10.0.0.5 accepts connections on port 80: start the server there, or open "
         "the port in its firewall"},
        {"link down, its interface", FailureClass::LinkDown,
         NextStep::of("reachability", "10.0.0.5", "wlan0", ""),
         "The link wlan0 to 10.0.0.5 is down: check the cable or the Wi-Fi connection, or bring "
         "the link up"},
        {"timeout, from the device's address", FailureClass::Timeout,
         NextStep::of("http", "10.0.0.5", "eth0", "192.168.1.5"),
         "No answer from 10.0.0.5 on port 80 in time: check that the server is up and not "
         "overloaded, and that no firewall drops packets from 192.168.1.5"},
        {"password rejected", FailureClass::Auth, NextStep::of("select", "10.0.0.5", "", ""),
         "The server rejects the password of torvo_admin: set the right one in "
         "TORVO_PG_PASSWORD"},
        {"no host known", FailureClass::NoRoute, NextStep::of("reachability", "", "", ""),
         "This device has no route to the test host: check the Wi-Fi or cable, and the VPN"},
        {"values cleaned", FailureClass::Other,
         NextStep::of("http", "10.0.0.5", "\x1b[31mwl\nan0", "192.168.1.5\r\x07"),
         "Something else failed: read the detail for the library's words, and check the route "
         "to 10.0.0.5 over [31mwl an0 from 192.168.1.5 and any firewall in between"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextStep::text(c.failure, c.values), c.expected);
    }
}

TEST(NextSteps, ManPageFieldGuideAndAlertRulesSayTheTablesWords) {
    auto read = [](const char* path) {
        std::ifstream file(std::string(NETCHECK_SOURCE_DIR) + "/" + path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string man = read("packaging/netcheck.1.in");
    const std::string guide = read("docs/field-guide.md");
    const std::string alerts = read("packaging/examples/netcheck-alerts.yml");
    ASSERT_FALSE(man.empty() || guide.empty() || alerts.empty());
    // Each names what the run fills in its own way. The alert rules hold none of the words:
    // they take each next step from the device, as netcheck said it (netcheck_next_step_info).
    auto named = [](const std::string& open, const std::string& close) {
        return NextStep::Values{open + "host" + close,      open + "port" + close,
                                open + "interface" + close, open + "source" + close,
                                open + "hop" + close,       ""};
    };
    // The manual gives both probes' ports: it speaks of every mode at once.
    NextStep::Values inMan = named("\\fI", "\\fP");
    inMan.port = "80 or 9567";
    const NextStep::Values inGuide = named("*", "*");
    const NextStep::Values inAlerts{"{{ $host }}", "", "", "", "", ""};
    EXPECT_NE(alerts.find("netcheck_next_step_info{device=%q, mode=%q, failure=%q}"),
              std::string::npos);
    for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
        auto failure = static_cast<FailureClass>(c);
        std::string name(failureClassName(failure));
        SCOPED_TRACE(name);
        std::string entry = ".TP\n.B " + name + "\n";
        size_t at = man.find(entry);
        EXPECT_NE(at, std::string::npos) << "no FAILURE CLASSES entry";
        std::string line = "\n.br\nNext step: " + NextStep::text(failure, inMan) + "\n";
        size_t end = at == std::string::npos ? at : man.find(".TP", at + entry.size());
        EXPECT_NE(man.substr(at == std::string::npos ? 0 : at, end - at).find(line),
                  std::string::npos)
            << "the man page's entry needs:" << line;

        size_t row = guide.find("\n| `" + name + "` |");
        size_t rowEnd = guide.find('\n', row + 1);
        std::string step = " | " + NextStep::text(failure, inGuide) + " |";
        EXPECT_TRUE(row != std::string::npos && guide.substr(row, rowEnd - row).ends_with(step))
            << "the field guide's failure-class row needs to end with:" << step;

        std::string words = NextStep::text(failure, inAlerts);
        std::string copied = words.substr(words.find(':') + 1);
        EXPECT_EQ(alerts.find(copied), std::string::npos)
            << "the alert rules copy the next step's words:\n"
            << copied;
        EXPECT_EQ(alerts.find("\"" + name + "\""), std::string::npos)
            << "the alert rules name the class " << name;
    }
}

// The ladder's verdict is its first failed layer, whatever passed after it; an untried layer is
// no failure. A hostile text reaches the text line as one clean line and the JSON whole.
TEST(Diagnosis, FirstFailedLayerIsTheVerdictAndTextsStayOneLine) {
    using Layer = DiagnosisLadder::Layer;
    const std::string hostile = "FATAL:\n\x1b[31mforged\r\x07 line\u2028end";
    auto ok = [](Layer layer) {
        return DiagnosisLadder::Step{layer, true, ProbeOutcome::success(), 0.5, ""};
    };
    auto failed = [](Layer layer, FailureClass failure, const std::string& detail) {
        return DiagnosisLadder::Step{layer, true, ProbeOutcome::failed(failure, detail), 2, ""};
    };
    struct Case {
        const char* name;
        std::vector<DiagnosisLadder::Step> steps;
        std::optional<std::string> firstBroken;
        std::string verdict; // the panel's sentence; its start when every layer passed
    };
    const std::vector<Case> cases = {
        {"all ok",
         {ok(Layer::Route), ok(Layer::Path), ok(Layer::WebConnect), ok(Layer::Get),
          ok(Layer::DatabaseConnect), ok(Layer::Login), ok(Layer::Select)},
         std::nullopt,
         "Every layer to 10.0.0.5 answered: all 7 ok in "},
        {"web down, database up",
         {ok(Layer::Route), ok(Layer::Path),
          failed(Layer::WebConnect, FailureClass::Refused, hostile),
          failed(Layer::Get, FailureClass::Refused, hostile), ok(Layer::DatabaseConnect),
          ok(Layer::Login), ok(Layer::Select)},
         "tcp_80",
         "The first broken layer is TCP to port 80 on 10.0.0.5: Connection refused."},
        {"login refused, statement not tried",
         {ok(Layer::Route), ok(Layer::Path), ok(Layer::WebConnect), ok(Layer::Get),
          ok(Layer::DatabaseConnect), failed(Layer::Login, FailureClass::Auth, hostile),
          DiagnosisLadder::Step{Layer::Select, false, ProbeOutcome::success(), 0,
                                "needs the login"}},
         "login",
         "The first broken layer is Database login on 10.0.0.5 port 9567: Password rejected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosisLadder ladder("10.0.0.5");
        for (const auto& step : c.steps) {
            ladder.add(step);
        }
        EXPECT_EQ(ladder.exitStatus(), c.firstBroken ? 1 : 0);
        auto json = nlohmann::json::parse(ladder.toJson());
        EXPECT_EQ(json["first_broken"],
                  c.firstBroken ? nlohmann::json(*c.firstBroken) : nlohmann::json());
        EXPECT_EQ(json["ok"], !c.firstBroken);
        std::string verdict = ladder.verdictLine();
        EXPECT_TRUE(c.firstBroken ? verdict.starts_with("first broken layer: " + *c.firstBroken)
                                  : verdict.starts_with("no broken layer: all 7 ok in "))
            << verdict;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            std::string line = ladder.stepLine(step);
            EXPECT_EQ(std::count_if(line.begin(), line.end(),
                                    [](char ch) { return ch >= 0 && ch < 0x20; }),
                      0)
                << line;
            EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
            const auto& layer = json["layers"][i];
            EXPECT_EQ(layer["result"], !step.tried       ? "not_tried"
                                       : step.outcome.ok ? "ok"
                                                         : "failed");
            if (step.tried && !step.outcome.ok) {
                EXPECT_EQ(layer["detail"], hostile) << "the JSON keeps the text whole";
                EXPECT_NE(line.find(std::string(failureClassName(*step.outcome.failure)) + ": "),
                          std::string::npos)
                    << line;
            }
        }
        // The panel: a row per layer with its mark, the verdict in plain words, no layer's id.
        RunStatus panel = ladder.panel();
        ASSERT_EQ(panel.layers.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            const RunStatus::Layer& row = panel.layers[i];
            EXPECT_EQ(row.words, DiagnosisLadder::words(step.layer));
            EXPECT_EQ(row.mark, !step.tried       ? RunStatus::Layer::Mark::NotTried
                                : step.outcome.ok ? RunStatus::Layer::Mark::Ok
                                                  : RunStatus::Layer::Mark::Failed);
            EXPECT_EQ(row.detail.find('\x1b'), std::string::npos) << row.detail;
        }
        EXPECT_TRUE(c.firstBroken ? panel.verdict == c.verdict
                                  : panel.verdict.starts_with(c.verdict))
            << panel.verdict;
        EXPECT_EQ(panel.verdictNext.empty(), !c.firstBroken);
        for (const char* id : {"tcp_80", "tcp_9567"}) {
            EXPECT_EQ((panel.verdict + panel.verdictNext + panel.accessibleName +
                       panel.accessibleDescription)
                          .find(id),
                      std::string::npos)
                << id;
        }
    }
    // Walked so far: every row stands from the start, the one under way marked so.
    DiagnosisLadder partial("10.0.0.5");
    partial.add(ok(Layer::Route));
    RunStatus walking = partial.panel();
    ASSERT_EQ(walking.layers.size(), DiagnosisLadder::layers.size());
    EXPECT_EQ(walking.layers[0].mark, RunStatus::Layer::Mark::Ok);
    EXPECT_EQ(walking.layers[1].mark, RunStatus::Layer::Mark::Trying);
    for (size_t i = 2; i < walking.layers.size(); ++i) {
        EXPECT_EQ(walking.layers[i].mark, RunStatus::Layer::Mark::Waiting) << i;
    }
    EXPECT_EQ(walking.verdict, DiagnosisLadder::walking);
    EXPECT_EQ(walking.verdictNext, "");
}

// A failed layer's line and JSON say what to check first, with the run's host, the layer's port
// and the address the route left from; a layer that passed says nothing of it.
TEST(Diagnosis, AFailedLayerNamesItsNextStepWithTheRunsValues) {
    using Layer = DiagnosisLadder::Layer;
    ProbeOutcome route = ProbeOutcome::success();
    route.interface = "eth0";
    route.source = "10.0.0.9";
    struct Case {
        const char* name;
        DiagnosisLadder::Step step;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {"web port refused",
         {Layer::WebConnect, true, ProbeOutcome::failed(FailureClass::Refused, "refused"), 1, ""},
         "Nothing on 10.0.0.5 accepts connections on port 80: start the server there, or open "
         "the port in its firewall"},
        {"database port silent",
         {Layer::DatabaseConnect, true, ProbeOutcome::failed(FailureClass::Timeout, "silent"), 2,
          ""},
         "No answer from 10.0.0.5 on port 9567 in time: check that the server is up and not "
         "overloaded, and that no firewall drops packets from 10.0.0.9"},
        {"login passed", {Layer::Login, true, ProbeOutcome::success(), 1, ""}, std::nullopt},
    };
    DiagnosisLadder ladder("10.0.0.5");
    ladder.add({Layer::Route, true, route, 0.1, ""});
    for (const Case& c : cases) {
        ladder.add(c.step);
    }
    auto json = nlohmann::json::parse(ladder.toJson());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string line = ladder.stepLine(c.step);
        if (c.next) {
            EXPECT_TRUE(line.ends_with("  next: " + *c.next)) << line;
            EXPECT_EQ(json["layers"][i + 1]["next"], *c.next);
        } else {
            EXPECT_EQ(line.find("next:"), std::string::npos) << line;
            EXPECT_TRUE(json["layers"][i + 1]["next"].is_null());
        }
    }
}

TEST(ScoreWindowRule, ClampAndColours) {
    const std::vector<std::tuple<int, int, HealthColor>> cases = {
        {-3, 0, HealthColor::Red},   {0, 0, HealthColor::Red},    {1, 1, HealthColor::Orange},
        {2, 2, HealthColor::Orange}, {3, 3, HealthColor::Yellow}, {4, 4, HealthColor::Yellow},
        {5, 5, HealthColor::Green},  {9, 5, HealthColor::Green},
    };
    for (const auto& [score, clamped, color] : cases) {
        EXPECT_EQ(ScoreWindow::clamp(score), clamped) << score;
        EXPECT_EQ(ScoreWindow::colorFor(ScoreWindow::clamp(score)), color) << score;
    }
    EXPECT_EQ(ScoreWindow::legend(), "green 5, yellow 3-4, orange 1-2, red 0");
}

TEST(Record, JsonLineHasEveryKeyAndNullsForWhatIsMissing) {
    TickRecord ok = recordAt(noon + 123ms, true, 2.5, 5);
    ok.score = 4;
    ok.outcome.phases = {{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}};
    ok.outcome.interface = "lo";
    ok.outcome.source = "127.0.0.1";
    ok.run = "00ff00ff00ff00ff";
    ok.pid = 4242;
    auto ordered = nlohmann::ordered_json::parse(ok.toJson());
    std::vector<std::string> order;
    for (const auto& [key, value] : ordered.items()) {
        order.push_back(key);
    }
    EXPECT_EQ(order, keys);
    auto line = nlohmann::json::parse(ok.toJson());
    EXPECT_EQ(line["v"], 1);
    EXPECT_TRUE(line["v"].is_number_integer());
    EXPECT_EQ(line["run"], "00ff00ff00ff00ff");
    EXPECT_EQ(line["pid"], 4242);
    EXPECT_TRUE(line["pid"].is_number_integer());
    EXPECT_EQ(line["time"], "2026-12-15T10:00:00.123Z");
    EXPECT_EQ(line["mode"], "select");
    EXPECT_EQ(line["attempt"], 5);
    EXPECT_EQ(line["ok"], true);
    EXPECT_EQ(line["score"], 4);
    EXPECT_TRUE(line["failure"].is_null());
    EXPECT_TRUE(line["detail"].is_null());
    EXPECT_TRUE(line["next"].is_null()) << "no next step after an ok tick";
    EXPECT_EQ(line["ms"], 2.5);
    EXPECT_EQ(line["phases"],
              (nlohmann::json{{"connect", 1.25}, {"query", 0.5}, {"close", 0.125}}));
    EXPECT_EQ(line["interface"], "lo");

    auto failed = nlohmann::json::parse(recordAt(noon, false, 1).toJson());
    EXPECT_TRUE(failed["score"].is_null()) << "no score before the fifth tick";
    EXPECT_EQ(failed["failure"], "refused");
    EXPECT_EQ(failed["detail"], "Connection refused");
    TickRecord withNext = recordAt(noon, false, 1);
    withNext.next = "Nothing on 10.0.0.5 accepts connections on port 9567: start the server there";
    EXPECT_EQ(nlohmann::json::parse(withNext.toJson())["next"], *withNext.next);
    EXPECT_TRUE(failed["phases"].is_object());
    EXPECT_TRUE(failed["interface"].is_null());
}

// Times in JSON are written to the microsecond, as short as they are: a record's ms and
// phases, the ladder's layers and whole walk; never a float's tail (2.6731139999999995).
TEST(Record, TimesInJsonToTheMicrosecond) {
    const std::pair<double, const char*> cases[] = {
        {2.6731139999999995, "2.673"}, {24.561352, "24.561"},    {0.0004, "0.0"}, {0.0005, "0.001"},
        {1999.9996, "2000.0"},         {86400000, "86400000.0"}, {17, "17.0"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(text);
        TickRecord record = recordAt(noon, true, ms);
        record.outcome.phases = {{"connect", ms}};
        std::string line = record.toJson();
        EXPECT_NE(line.find(std::string("\"ms\":") + text + ","), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("{\"connect\":") + text + "}"), std::string::npos) << line;

        DiagnosisLadder ladder("10.0.0.5");
        ladder.add({DiagnosisLadder::Layer::Route, true, ProbeOutcome::success(), ms, ""});
        std::string json = ladder.toJson();
        EXPECT_NE(json.find(std::string("\"ms\":") + text + ","), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"ms\":") + text + ",\"layers\""), std::string::npos)
            << json;
    }
    // Whatever the value, the rounding never makes it another kind of number.
    for (double value : {1e300, -1e300, 0.0, -0.0004}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(std::isfinite(TextFormat::rounded(value, 3)));
        EXPECT_NEAR(TextFormat::rounded(value, 3), value, 0.0005);
    }
    EXPECT_TRUE(std::isnan(TextFormat::rounded(std::nan(""), 3)));
}

TEST(Record, HostileDetailsStayOneValidLine) {
    const std::vector<std::pair<const char*, std::string>> details = {
        {"not UTF-8", "bad \xff\xfe bytes \xc3"},
        {"control characters and quotes", "a\nb\r\"c\"\x1b[31m\\\t\x01"},
        {"very long", std::string(1 << 20, 'x')},
        {"long with a character at the cut", std::string(1023, 'y') + "\xc3\xa9" + "zz"},
    };
    for (const auto& [name, detail] : details) {
        SCOPED_TRACE(name);
        TickRecord record = recordAt(noon, false, 1);
        record.outcome.detail = detail;
        std::string text = record.toJson();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
        if (!nlohmann::json::accept(text)) {
            continue;
        }
        std::string kept = nlohmann::json::parse(text)["detail"];
        EXPECT_LE(kept.size(), TickRecord::longestDetail + 40);
        if (detail.size() > TickRecord::longestDetail) {
            EXPECT_NE(kept.find("more bytes left out]"), std::string::npos);
        }
    }
}

TEST(Record, RunIdsAreSixteenHexDigitsAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string run = TickRecord::newRun();
        EXPECT_EQ(run.size(), 16u) << run;
        EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos) << run;
        seen.insert(run);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Text, CutAtACharacterBoundaryWithItsMarkerInsideTheLimit) {
    const std::string euro = "\xe2\x82\xac";
    struct Case {
        const char* name;
        std::string text;
        size_t longest;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short", "abc", 64, "abc"},
        {"exactly the limit", std::string(64, 'a'), 64, std::string(64, 'a')},
        // Room for 35 bytes beside a marker of 29.
        {"one byte over", std::string(65, 'a'), 64,
         std::string(35, 'a') + " [... 30 more bytes left out]"},
        // The cut falls inside the euro sign: the whole sign goes.
        {"inside a character", std::string(34, 'a') + euro + std::string(40, 'b'), 64,
         std::string(34, 'a') + " [... 43 more bytes left out]"},
        {"right after a character", std::string(32, 'a') + euro + std::string(40, 'b'), 64,
         std::string(32, 'a') + euro + " [... 40 more bytes left out]"},
        // Cut again: one marker, counting what both cuts left out of the 24,000 bytes.
        {"a text cut before", TextCut::cut(std::string(24000, 'a'), 4096), 1024,
         std::string(992, 'a') + " [... 23008 more bytes left out]"},
        {"a short text that ends like a cut stays as it is", "abc [... 5 more bytes left out]", 64,
         "abc [... 5 more bytes left out]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = TextCut::cut(c.text, c.longest);
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(out.size(), c.longest);
    }
    EXPECT_EQ(TextCut::boundary("a" + euro, 2), 1u);
    EXPECT_EQ(TextCut::boundary("a" + euro, 4), 4u);
    EXPECT_EQ(TextCut::boundary("a" + euro, 10), 4u);
}

TEST(Record, AFailureTextIsCutWhereTheOutcomeIsMade) {
    const std::string euro = "\xe2\x82\xac";
    struct Case {
        const char* name;
        std::string detail;
        size_t characterBytes;
    };
    std::string euros;
    while (euros.size() < 10000) {
        euros += euro;
    }
    const std::vector<Case> cases = {
        {"1 MB", std::string(1 << 20, 'x'), 1},
        {"characters of three bytes across the cut", euros, 3},
        {"one byte over", std::string(ProbeOutcome::longestDetail + 1, 'y'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeOutcome outcome = ProbeOutcome::failed(FailureClass::Other, c.detail);
        ASSERT_TRUE(outcome.detail.has_value());
        const std::string& kept = *outcome.detail;
        EXPECT_LE(kept.size(), ProbeOutcome::longestDetail);
        EXPECT_LE(kept.capacity(), ProbeOutcome::longestDetail);
        std::string marker = " more bytes left out]";
        EXPECT_EQ(kept.substr(kept.size() - marker.size()), marker);
        std::string body = kept.substr(0, kept.find(" [... "));
        EXPECT_EQ(c.detail.compare(0, body.size(), body), 0) << "the start is kept as it was";
        EXPECT_EQ(body.size() % c.characterBytes, 0u) << "no character is cut in two";
    }
    // The record line cuts the outcome's text again, under one marker for all it left out.
    TickRecord record;
    record.outcome = ProbeOutcome::failed(FailureClass::Auth, std::string(24000, 'e'));
    std::string detail = nlohmann::json::parse(record.toJson())["detail"];
    EXPECT_EQ(detail, std::string(992, 'e') + " [... 23008 more bytes left out]");
    std::string fits(ProbeOutcome::longestDetail, 'z');
    EXPECT_EQ(ProbeOutcome::failed(FailureClass::Other, fits).detail, fits);
    EXPECT_EQ(ProbeOutcome::failed(FailureClass::Other, std::nullopt).detail, std::nullopt);
}

TEST(Statistics, ScriptedRunOfOutcomes) {
    TickStatistics stats;
    // + + - - - + - + + (one tick a second, each 0.5 s long when it fails)
    const std::string script = "++---+-++";
    for (size_t i = 0; i < script.size(); ++i) {
        bool ok = script[i] == '+';
        stats.add(recordAt(noon + std::chrono::seconds(i), ok, ok ? 10.0 * (i + 1) : 500.0,
                           static_cast<int>(i + 1)));
    }
    EXPECT_EQ(stats.attempts(), 9);
    EXPECT_EQ(stats.ok(), 5);
    EXPECT_NEAR(stats.lossPercent(), 400.0 / 9, 1e-9);
    EXPECT_EQ(stats.longestOutageTicks(), 3);
    EXPECT_NEAR(stats.longestOutageSeconds(), 3.0, 1e-6) << "three ticks, from 2 s to 5 s";
    EXPECT_TRUE(stats.currentRunOk());
    EXPECT_EQ(stats.currentRunTicks(), 2);
    EXPECT_EQ(stats.currentRunSince(), noon + 7s);
    EXPECT_EQ(stats.minMs(), 10.0);
    EXPECT_EQ(stats.maxMs(), 90.0);
    EXPECT_EQ(stats.recent().size(), 9u);
    EXPECT_EQ(stats.recent().back().attempt, 9);
    // A fresh run knows nothing.
    TickStatistics fresh;
    EXPECT_EQ(fresh.medianMs(), std::nullopt);
    EXPECT_EQ(fresh.lossPercent(), 0);
}

// The wall clock steps back ten minutes and forward thirty days in the middle of an outage;
// the monotonic clock goes on a second a tick: the outage lasts what the monotonic clock says.
TEST(Statistics, OutagesAreTimedOnTheMonotonicClock) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> wallSteps; // added to the wall clock before ticks 2, 3, ...
    };
    const std::vector<Case> cases = {
        {"back 10 minutes", {1s, 1s - 10min, 1s, 1s}},
        {"forward 30 days", {1s, 1s + 24h * 30, 1s, 1s}},
        {"back, then forward", {1s - 10min, 1s, 1s + 24h * 30, 1s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickStatistics stats;
        Clock::time_point wall = noon;
        auto steady = std::chrono::steady_clock::time_point(1h);
        for (size_t i = 0; i <= c.wallSteps.size(); ++i) {
            TickRecord record = recordAt(wall, false, 500, static_cast<int>(i + 1));
            record.steadyTime = steady;
            stats.add(record);
            if (i < c.wallSteps.size()) {
                wall += c.wallSteps[i];
                steady += 1s;
            }
        }
        EXPECT_EQ(stats.longestOutageTicks(), 5);
        EXPECT_NEAR(stats.longestOutageSeconds(), 5.0, 1e-6) << "five ticks of a second";
        EXPECT_EQ(stats.currentRunSince(), noon) << "the words keep the wall clock's time";
    }
}

// A link change is shown for a minute on the monotonic clock, whatever the wall clock does.
TEST(LinkChange, AChangeIsShownForAMinuteOnTheMonotonicClock) {
    struct Case {
        const char* name;
        Clock::duration wallStep; // at the change
        std::chrono::seconds after;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"steady wall clock, 59 s", 0s, 59s, true},
        {"steady wall clock, 60 s", 0s, 60s, false},
        {"wall clock back 10 minutes, 61 s", -10min, 61s, false},
        {"wall clock forward 30 days, 1 s", 24h * 30, 1s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkWatch watch;
        auto steady = std::chrono::steady_clock::time_point(1h);
        watch.observe(LinkWatch::Link{"eth0", "10.0.0.2"}, noon, steady);
        watch.observe(LinkWatch::Link{"wlan0", "10.0.1.2"}, noon + 1s + c.wallStep, steady + 1s);
        RunStatus status;
        watch.describe(status, steady + 1s + c.after);
        EXPECT_EQ(status.link, "via wlan0 from 10.0.1.2");
        EXPECT_EQ(!status.linkChange.empty(), c.shown) << status.linkChange;
        if (c.shown) {
            EXPECT_EQ(status.linkChange, "link changed: eth0 \u2192 wlan0 at " +
                                             RunStatus::clockTime(noon + 1s + c.wallStep));
        }
    }
}

TEST(Statistics, PercentilesWithinTheEstimatorsError) {
    std::mt19937 random(42);
    std::lognormal_distribution<double> latency(1.0, 1.2); // a long tail, ms
    TickStatistics stats;
    std::vector<double> all;
    for (int i = 0; i < 20000; ++i) {
        double ms = latency(random);
        all.push_back(ms);
        stats.add(recordAt(noon + std::chrono::seconds(i), true, ms));
    }
    std::sort(all.begin(), all.end());
    for (double fraction : {0.5, 0.95, 0.99}) {
        double exact = all[static_cast<size_t>(std::ceil(fraction * all.size())) - 1];
        EXPECT_NEAR(*stats.percentileMs(fraction), exact, exact * 0.01) << fraction;
    }
    EXPECT_EQ(stats.recent().size(), TickStatistics::recentCount);
    EXPECT_EQ(stats.minMs(), all.front());
    EXPECT_EQ(stats.maxMs(), all.back());
}

namespace {

const RunStatus::Mode selectMode{3, "SQL SELECT", "10.0.0.5:9567/kbtdata_zel_voting", "10.0.0.5",
                                 2.0};

} // namespace

// The tick count while measuring and the score read differently: one notation per meaning.
TEST(PanelWords, StateWordFromTheScoreAfterTheClamp) {
    const std::pair<int, const char*> cases[] = {{5, "Good"}, {4, "Unstable"}, {3, "Unstable"},
                                                 {2, "Poor"}, {1, "Poor"},     {0, "Down"}};
    for (auto [score, word] : cases) {
        EXPECT_EQ(RunStatus::stateWord(score), word) << score;
        auto status = RunStatus::of(selectMode, 7, score, TickStatistics());
        EXPECT_EQ(status.state, word);
        EXPECT_EQ(status.score, std::to_string(score) + "/5");
        EXPECT_EQ(status.word, word);
        EXPECT_EQ(status.count, "score " + std::to_string(score) + " of 5");
        EXPECT_EQ(std::count(status.room.words.begin(), status.room.words.end(), word), 1);
        EXPECT_EQ(status.accessibleName, "netcheck: " + std::string(word) + ", score " +
                                             std::to_string(score) + " of 5, SQL SELECT 10.0.0.5");
    }
    for (int attempts = 0; attempts < 5; ++attempts) {
        auto status = RunStatus::of(selectMode, attempts, std::nullopt, TickStatistics());
        EXPECT_EQ(status.state, "Measuring " + std::to_string(attempts) + "/5");
        EXPECT_EQ(status.score, "");
        EXPECT_EQ(status.word, "Measuring");
        EXPECT_EQ(status.count, "tick " + std::to_string(attempts) + " of 5");
        EXPECT_EQ(status.accessibleName, "netcheck: Measuring: tick " + std::to_string(attempts) +
                                             " of 5, SQL SELECT 10.0.0.5");
        EXPECT_EQ(status.target, "SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting");
        EXPECT_EQ(status.activeMode, 3);
        EXPECT_EQ(std::count(status.room.words.begin(), status.room.words.end(), "Measuring"), 1)
            << "room is kept for every state word";
    }
    auto idle = RunStatus::of(RunStatus::Mode{}, 0, std::nullopt, TickStatistics());
    EXPECT_EQ(idle.target, "Press 1, 2 or 3 to start");
    EXPECT_EQ(idle.state, "");
    EXPECT_EQ(idle.activeMode, 0);
    EXPECT_EQ(idle.accessibleName, "netcheck: Press 1, 2 or 3 to start");
}

TEST(PanelWords, DurationsReadAtAGlance) {
    const std::pair<double, const char*> cases[] = {
        {0.421, "0.42 ms"}, {2.44, "2.4 ms"},  {9.96, "10 ms"},  {23.4, "23 ms"},
        {999.4, "999 ms"},  {999.6, "1.00 s"}, {1250, "1.25 s"}, {12345, "12.3 s"},
    };
    for (auto [ms, text] : cases) {
        EXPECT_EQ(RunStatus::duration(ms), text) << ms;
    }
}

TEST(PanelWords, OutsideTextBecomesOneCleanLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"  two\n\tlines \r\n", "two lines"},
        {"bell\a and escape\x1b[31m", "bell and escape [31m"},
        {"broken \xff\xfe utf-8 \xc3(", "broken \uFFFD\uFFFD utf-8 \uFFFD("},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \uFFFD\uFFFD and surrogate "
                                                         "\uFFFD\uFFFD\uFFFD"},
        {"C1 \xc2\x9b control", "C1 control"},
        {"k\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80", "k\xc3\xa4se \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"line\u2028separator\u2029paragraph", "line separator paragraph"},
        {std::string(599, 'x') + "\xf0\x9f\x98\x80 tail", std::string(599, 'x') + "\u2026"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RunStatus::oneLine(in), out) << in;
    }
    std::string longText = RunStatus::oneLine(std::string(100000, 'x'));
    EXPECT_LE(longText.size(), 700u);
    EXPECT_EQ(longText.substr(longText.size() - 3), "\xe2\x80\xa6");
}

TEST(PanelWords, RunOfTicksInWordsNumbersAndCells) {
    TickStatistics statistics;
    const std::string script = "++--+";
    for (size_t i = 0; i < script.size(); ++i) {
        auto record = recordAt(noon + std::chrono::seconds(i), script[i] == '+', 2.0 * (i + 1));
        record.outcome.interface = i < 3 ? "eth0" : "wlan0";
        statistics.add(record);
    }
    auto status = RunStatus::of(selectMode, 5, 3, statistics);
    EXPECT_EQ(status.lastTick, "OK in 10 ms");
    EXPECT_EQ(status.detail, "");
    EXPECT_EQ(status.counts, "3 of 5 ok, 40.0% loss");
    // Two ticks a second apart stand for two seconds, however quick each was.
    EXPECT_EQ(status.outage, "longest outage 2 ticks (2.0 s)");
    EXPECT_EQ(status.latency.rfind("median 4.", 0), 0u) << status.latency;
    EXPECT_EQ(RunStatus::of(selectMode, 3, std::nullopt,
                            [&] {
                                TickStatistics one;
                                one.add(recordAt(noon, false, 2.0));
                                return one;
                            }())
                  .outage,
              "longest outage 1 tick");
    std::time_t since = Clock::to_time_t(noon + 4s);
    std::tm local{};
    localtime_r(&since, &local);
    char expected[32];
    std::snprintf(expected, sizeof expected, "since %02d:%02d:%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    EXPECT_EQ(status.since, expected);
    EXPECT_NE(status.chartCaption.find("top 2.00 s"), std::string::npos) << status.chartCaption;

    ASSERT_EQ(status.chart.size(), 5u);
    const bool ok[] = {true, true, false, false, true};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(status.chart[i].ok, ok[i]) << i;
        EXPECT_EQ(status.chart[i].interfaceChanged, i == 3) << i;
    }
    EXPECT_EQ(status.chart[2].height, 1.0) << "a failure stands full height";
    // Log scale from 0.1 ms to the 2 s limit: 2 ms and 4 ms sit a step apart, well inside.
    EXPECT_NEAR(status.chart[0].height, std::log(20.0) / std::log(20000.0), 1e-9);
    EXPECT_LT(status.chart[0].height, status.chart[1].height);
    EXPECT_LT(status.chart[4].height, 1.0);

    auto failed = recordAt(noon + 5s, false, 2100);
    failed.outcome = ProbeOutcome::failed(FailureClass::Timeout, "timeout expired");
    statistics.add(failed);
    status = RunStatus::of(selectMode, 6, 2, statistics);
    EXPECT_EQ(status.lastTick, "No answer within 2 s");
    EXPECT_EQ(status.detail, "timeout expired");
    EXPECT_EQ(
        status.accessibleDescription.rfind("No answer within 2 s (timeout expired), since ", 0), 0u)
        << status.accessibleDescription;
    EXPECT_EQ(status.next, "") << "a record without a next step";

    failed.next = NextStep::text(FailureClass::Timeout,
                                 NextStep::of("select", "10.0.0.5", "wlan0", "192.168.1.5"));
    statistics.add(failed);
    status = RunStatus::of(selectMode, 7, 1, statistics);
    EXPECT_EQ(status.next, *failed.next);
    EXPECT_NE(status.accessibleDescription.find(". " + *failed.next + ". "), std::string::npos)
        << status.accessibleDescription;
    statistics.add(recordAt(noon + 7s, true, 2));
    EXPECT_EQ(RunStatus::of(selectMode, 8, 2, statistics).next, "") << "an ok tick has none";
}

TEST(PanelWords, ChartKeepsTheLastSixtyTicksAndCapsAtTheLimit) {
    TickStatistics statistics;
    for (int i = 0; i < 75; ++i) {
        statistics.add(recordAt(noon + std::chrono::seconds(i), i % 5 != 0, i < 70 ? 1.0 : 5000));
    }
    auto status = RunStatus::of(selectMode, 75, 5, statistics);
    ASSERT_EQ(status.chart.size(), 60u);
    EXPECT_FALSE(status.chart.front().ok) << "tick 15 is the oldest shown";
    EXPECT_TRUE(status.chart.back().ok);
    EXPECT_EQ(status.chart.back().height, 1.0) << "5 s is capped at the 2 s limit";
    auto reachability = RunStatus::of(
        RunStatus::Mode{2, "Reachability", "10.0.0.5", "10.0.0.5", {}}, 75, 5, statistics);
    EXPECT_NE(reachability.chartCaption.find("top 1.00 s"), std::string::npos)
        << "a probe without a limit of its own";
}

TEST(RecordFileOnDisk, OneLinePerTickAndOneFilePerUtcDay) {
    Folder folder;
    RecordFile file((folder.path / "state/netcheck").string());
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(file.append(recordAt(noon + std::chrono::seconds(i), i % 2 == 0, 1.5, i + 1)),
                  RecordFile::Appended::Written)
            << file.error();
    }
    // Past midnight UTC: a new file.
    auto tomorrow = Clock::from_time_t(1797379200) + 5s; // 2026-12-16T00:00:05Z
    ASSERT_EQ(file.append(recordAt(tomorrow, true, 1.5, 6)), RecordFile::Appended::Written);
    auto today = linesOf(folder.path / "state/netcheck/ticks-2026-12-15.jsonl");
    auto next = linesOf(folder.path / "state/netcheck/ticks-2026-12-16.jsonl");
    ASSERT_EQ(today.size(), 5u);
    ASSERT_EQ(next.size(), 1u);
    for (const auto& text : today) {
        auto line = nlohmann::json::parse(text);
        for (const auto& key : keys) {
            EXPECT_TRUE(line.contains(key)) << key;
        }
    }
    EXPECT_EQ(nlohmann::json::parse(next[0])["attempt"], 6);
}

TEST(RecordFileOnDisk, AFolderThatCannotBeMadeIsNamedWithItsReason) {
    Folder folder;
    std::filesystem::create_directories(folder.path / "read-only");
    std::ofstream(folder.path / "a-file") << "not a folder";
    TmpfsMount readOnly(folder.path / "read-only", "size=16k", MS_RDONLY);
    if (!readOnly.mounted() && geteuid() != 0) {
        GTEST_SKIP() << "a file system of its own needs root; a package build runs as a user";
    }
    ASSERT_TRUE(readOnly.mounted());
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    const Case cases[] = {
        {folder.path / "a-file/netcheck", "Not a directory"},
        {folder.path / "read-only/netcheck", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        RecordFile file(c.folder.string());
        EXPECT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::Failed);
        EXPECT_EQ(file.error(), c.folder.string() + ": " + c.reason);
    }
}

TEST(RecordFileOnDisk, TwoWritersAtOnceLeaveOnlyWholeLines) {
    Folder folder;
    const int perWriter = 3000;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            RecordFile file(folder.path.string());
            for (int i = 0; i < perWriter; ++i) {
                TickRecord record = recordAt(noon, false, 1, i);
                // Lines of very different lengths make a torn write easy to see.
                record.outcome.detail = std::string(static_cast<size_t>(i % 900), "ab"[w]);
                file.append(record);
            }
            _exit(0);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
    }
    auto lines = linesOf(folder.path / "ticks-2026-12-15.jsonl");
    EXPECT_EQ(lines.size(), 2u * perWriter);
    for (const auto& text : lines) {
        EXPECT_TRUE(nlohmann::json::accept(text)) << text.substr(0, 80);
    }
}

TEST(RecordFileOnDisk, DayFilesGoPastFourteenDaysWhenFourteenNewerHoldRecords) {
    Folder folder;
    // 2026-11-26 to 2026-12-15: on the 15th, the 1st is the oldest day kept.
    makeDays(folder.path, noon - std::chrono::hours(24 * 19), 20);
    std::ofstream(folder.path / "ticks-2026-11-04.jsonl") << ""; // holds no record
    ASSERT_EQ(mkfifo((folder.path / "ticks-2026-11-02.jsonl").c_str(), 0600), 0);
    std::filesystem::create_symlink("ticks-2026-12-01.jsonl",
                                    folder.path / "ticks-2026-11-03.jsonl");
    std::filesystem::create_directory(folder.path / "ticks-2026-11-05.jsonl");
    for (const char* name : {"notes.txt", "ticks-2026-11-01.jsonl.bak"}) {
        std::ofstream(folder.path / name) << "{}\n";
    }
    const std::vector<std::string> removed = {"ticks-2026-11-04.jsonl", "ticks-2026-11-26.jsonl",
                                              "ticks-2026-11-27.jsonl", "ticks-2026-11-28.jsonl",
                                              "ticks-2026-11-29.jsonl", "ticks-2026-11-30.jsonl"};
    EXPECT_EQ(RecordFile(folder.path.string()).removeOld(noon), removed);
    for (const auto& name : removed) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path / name)))
            << name;
    }
    for (const char* name : {"ticks-2026-12-01.jsonl", "ticks-2026-12-15.jsonl", "notes.txt",
                             "ticks-2026-11-01.jsonl.bak", "ticks-2026-11-02.jsonl",
                             "ticks-2026-11-03.jsonl", "ticks-2026-11-05.jsonl"}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder.path / name)))
            << name << ": kept, or not a day file to remove";
    }
}

TEST(RecordFileOnDisk, NoClockReadingRemovesTheFourteenNewestRecordDays) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const auto midnight = Clock::from_time_t(1797379200); // 2026-12-16T00:00:00Z
    struct Case {
        const char* name;
        std::vector<Clock::time_point> readings; // one a record
    };
    const std::vector<Case> cases = {
        {"30 days ahead for one record", {noon, noon + hours(24 * 30), noon + 1s}},
        {"ten years ahead for one record", {noon, noon + hours(24 * 3652), noon + 1s}},
        {"10 minutes back over midnight",
         {midnight + minutes(5), midnight - minutes(5), midnight + minutes(5) + 1s}},
        {"30 days back for one record", {noon, noon - hours(24 * 30), noon + 1s}},
        {"back to 1970 for one record", {noon, Clock::time_point(), noon + 1s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // 2026-12-02 to 2026-12-15: fourteen days of records, the last one today.
        makeDays(folder.path, noon - hours(24 * 13), 14);
        const auto stepped = folder.path / RecordFile::fileName(c.readings[1]);
        const size_t steppedLines = linesOf(stepped).size();
        RecordFile file(folder.path.string());
        for (const auto& reading : c.readings) {
            EXPECT_EQ(file.append(recordAt(reading, true, 1)), RecordFile::Appended::Written)
                << file.error();
            EXPECT_EQ(file.removed(), std::vector<std::string>());
        }
        for (int day = 0; day < 14; ++day) {
            auto name = RecordFile::fileName(noon - hours(24 * day));
            EXPECT_TRUE(std::filesystem::exists(folder.path / name)) << name;
        }
        EXPECT_EQ(linesOf(stepped).size(), steppedLines + 1)
            << "the stepped record is kept in its own day's file";
    }
}

TEST(RecordFileOnDisk, FilesTooOldAreRemovedWhenANewDayBegins) {
    Folder folder;
    // 2026-12-01 to 2026-12-14. On 2026-12-15 the 1st is the oldest day kept; on the 16th it
    // goes, the 2nd stays.
    makeDays(folder.path, noon - std::chrono::hours(24 * 14), 14);
    RecordFile file(folder.path.string());
    ASSERT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(file.removed(), std::vector<std::string>());
    EXPECT_TRUE(std::filesystem::exists(folder.path / "ticks-2026-12-01.jsonl"));
    ASSERT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(file.removed(), std::vector<std::string>{"ticks-2026-12-01.jsonl"});
    EXPECT_FALSE(std::filesystem::exists(folder.path / "ticks-2026-12-01.jsonl"));
    EXPECT_TRUE(std::filesystem::exists(folder.path / "ticks-2026-12-02.jsonl"));
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-16.jsonl").size(), 1u);
    ASSERT_EQ(file.append(recordAt(noon + 15h, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(file.removed(), std::vector<std::string>()) << "once a day";
}

TEST(RecordFileOnDisk, AFolderThatFailsWhileItIsReadThrowsNothing) {
    Folder folder;
    makeDays(folder.path, noon - std::chrono::hours(24 * 30), 10);
    RecordFile file(folder.path.string());
    // Enough for the first entry, whatever the order: the error comes as the folder is read on.
    readdirCallsBeforeFailing = 3;
    RecordFile::Appended appended = RecordFile::Appended::Failed;
    EXPECT_NO_THROW(appended = file.append(recordAt(noon, true, 1)));
    readdirCallsBeforeFailing = -1;
    EXPECT_GT(readdirFailures.load(), 0) << "the folder failed while it was read";
    EXPECT_EQ(appended, RecordFile::Appended::Written) << "the record goes in all the same";
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-15.jsonl").size(), 1u);
}

TEST(RecordFileOnDisk, ADayFileThatIsNotARegularFileIsLeftAlone) {
    for (const NotRegularFile& kind : NotRegularFile::kinds()) {
        SCOPED_TRACE(kind.name);
        Folder folder;
        const auto records = folder.path / "netcheck";
        const auto outside = folder.path / "outside";
        NotRegularTargets targets(records, outside);
        const auto day = records / "ticks-2026-12-15.jsonl";
        EXPECT_TRUE(kind.make(day, outside));
        {
            InterruptAfter bound(2); // a blocked open gives up, and the case fails
            RecordFile file(records.string());
            EXPECT_EQ(file.append(recordAt(noon, true, 1)), RecordFile::Appended::NotRegular);
            EXPECT_EQ(file.error(), day.string() + " " + kind.problem);
            EXPECT_EQ(file.append(recordAt(noon + 1s, true, 1)),
                      RecordFile::Appended::StillNotRegular);
            EXPECT_TRUE(targets.untouched());
            // Records resume with the next day's file, and once the thing is gone.
            EXPECT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
            std::filesystem::remove(day);
            EXPECT_EQ(file.append(recordAt(noon + 2s, true, 1)), RecordFile::Appended::Written)
                << file.error();
        }
        EXPECT_EQ(linesOf(records / "ticks-2026-12-16.jsonl").size(), 1u);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(day)));
        EXPECT_EQ(linesOf(day).size(), 1u);
        EXPECT_TRUE(targets.untouched());
    }
}

TEST(RecordFileOnDisk, ARemovedDayFileOrFolderIsMadeAgain) {
    struct Case {
        const char* name;
        bool folderToo;
        RecordFile::Appended appended;
    };
    const Case cases[] = {
        {"the day file", false, RecordFile::Appended::RemadeFile},
        {"the folder", true, RecordFile::Appended::RemadeFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const auto records = folder.path / "netcheck";
        const auto day = records / "ticks-2026-12-15.jsonl";
        RecordFile file(records.string());
        EXPECT_EQ(file.append(recordAt(noon, true, 1, 1)), RecordFile::Appended::Written);
        std::filesystem::remove_all(c.folderToo ? records : day);
        EXPECT_EQ(file.append(recordAt(noon + 1s, true, 1, 2)), c.appended) << file.error();
        EXPECT_EQ(file.append(recordAt(noon + 2s, true, 1, 3)), RecordFile::Appended::Written);
        auto lines = linesOf(day);
        EXPECT_EQ(lines.size(), 2u);
        if (lines.size() == 2) {
            EXPECT_EQ(nlohmann::json::parse(lines[0])["attempt"], 2);
            EXPECT_EQ(nlohmann::json::parse(lines[1])["attempt"], 3);
        }
    }
}

TEST(RecordFileOnDisk, ADayFileStopsGrowingAtItsCapToTheByte) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    auto today = folder.path / "ticks-2026-12-15.jsonl";
    TickRecord record = recordAt(noon, false, 1);
    auto lineSize = static_cast<int64_t>(record.toJson().size() + 1);
    // A sparse file one line short of the cap: the line fits exactly, the next does not.
    std::ofstream(today) << "";
    std::filesystem::resize_file(today, RecordFile::longestFile - lineSize);
    RecordFile file(folder.path.string());
    EXPECT_EQ(file.append(record), RecordFile::Appended::Written);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(today)), RecordFile::longestFile);
    EXPECT_EQ(file.append(record), RecordFile::Appended::ReachedCap);
    EXPECT_EQ(file.path(), today.string());
    EXPECT_EQ(file.append(record), RecordFile::Appended::AtCap);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(today)), RecordFile::longestFile);
    // The next UTC day starts a file of its own.
    EXPECT_EQ(file.append(recordAt(noon + 14h, true, 1)), RecordFile::Appended::Written);
    EXPECT_EQ(linesOf(folder.path / "ticks-2026-12-16.jsonl").size(), 1u);
}

TEST(RecordFileOnDisk, ALineWrittenInPartNeverJoinsTheNext) {
    Folder folder;
    std::filesystem::create_directories(folder.path);
    const int fitsInPart = 20;
    pid_t child = fork();
    if (child == 0) {
        // A file size limit stands in for a full disk: the kernel writes what fits.
        signal(SIGXFSZ, SIG_IGN);
        RecordFile file(folder.path.string());
        bool first = file.append(recordAt(noon, true, 1, 1)) == RecordFile::Appended::Written;
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit tight = before;
        tight.rlim_cur =
            std::filesystem::file_size(folder.path / "ticks-2026-12-15.jsonl") + fitsInPart;
        setrlimit(RLIMIT_FSIZE, &tight);
        bool second = file.append(recordAt(noon, true, 1, 2)) == RecordFile::Appended::Failed &&
                      file.error().ends_with("the line was written only in part");
        setrlimit(RLIMIT_FSIZE, &before);
        bool third = file.append(recordAt(noon, true, 1, 3)) == RecordFile::Appended::Written;
        _exit((first ? 0 : 1) | (second ? 0 : 2) | (third ? 0 : 4));
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first, 2: second, 4: third append as expected";
    auto lines = linesOf(folder.path / "ticks-2026-12-15.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["attempt"], 1);
    EXPECT_EQ(lines[1].size(), static_cast<size_t>(fitsInPart)) << "what was written stays";
    EXPECT_EQ(nlohmann::json::parse(lines[2])["attempt"], 3);
}

TEST(RecordFileOnDisk, DefaultFolderFollowsXdgStateHome) {
    setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/var/tmp/state/netcheck");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/engineer", 1);
    EXPECT_EQ(RecordFile::defaultFolder(), "/home/engineer/.local/state/netcheck");
}

TEST(RegularFileOpen, OnlyARegularFileItselfIsOpened) {
    Folder folder;
    std::filesystem::create_directories(folder.path / "folder");
    const auto regular = folder.path / "regular";
    std::ofstream(regular) << "x\n";
    const auto fifo = folder.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto outside = folder.path / "folder" / "outside";
    std::filesystem::create_symlink(regular, folder.path / "link");
    std::filesystem::create_symlink(outside, folder.path / "dangling");
    std::filesystem::create_symlink("/dev/zero", folder.path / "zero");
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    struct Case {
        std::filesystem::path path;
        int flags;
        std::string problem; // empty: opened
    };
    const std::vector<Case> cases = {
        {regular, O_RDONLY, ""},
        {regular, append, ""},
        {folder.path / "new", append, ""},
        {fifo, O_RDONLY, "is a FIFO"},
        {fifo, append, "is a FIFO"},
        {folder.path / "link", O_RDONLY, "is a symbolic link"},
        {folder.path / "link", append, "is a symbolic link"},
        {folder.path / "dangling", append, "is a symbolic link"},
        {folder.path / "zero", O_RDONLY, "is a symbolic link"},
        {"/dev/zero", O_RDONLY, "is a character device"},
        {folder.path / "folder", O_RDONLY, "is a folder"},
        {folder.path / "folder", append, "is a folder"},
        {folder.path / "missing", O_RDONLY, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + (c.flags == O_RDONLY ? " read" : " append"));
        RegularFile::Opened opened = RegularFile::open(c.path, c.flags);
        EXPECT_EQ(opened.problem, c.problem);
        EXPECT_EQ(opened.fd.valid(), c.problem.empty());
        if (opened.fd.valid()) {
            EXPECT_EQ(fcntl(opened.fd.get(), F_GETFL) & O_NONBLOCK, 0) << "plain reads and writes";
        }
    }
    EXPECT_FALSE(std::filesystem::exists(outside)) << "nothing made where a link points";
    EXPECT_EQ(RegularFile::kindOf(fifo), "a FIFO");
    EXPECT_EQ(RegularFile::kindOf(regular), "");
}
