// The real netcheck --diagnose in the test's network namespace (scripts/netns-run --pg): an
// HTTP server of the test's own on the test host's port 80, the throwaway PostgreSQL server on
// 9567, the route over loopback; faults made by stopping a server, changing the namespace's
// routing or giving a wrong password. Each case runs in both formats: the JSON object is
// checked layer by layer, and the text's lines against it.
#include "NamespaceChange.h"
#include "NetcheckProcess.h"
#include "TestHttpServer.h"
#include "diagnosis/DiagnosisLadder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

const std::string host = NETCHECK_TEST_HOST;

class Netcheck : public NetcheckProcess {
  public:
    explicit Netcheck(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {})
        : NetcheckProcess(NETCHECK_BINARY, args, env) {}
};

// What a layer should give: "ok", "not_tried", or the failure class it failed with.
using Expected = std::map<std::string, std::string>;

Expected allOk() {
    Expected expected;
    for (auto layer : DiagnosisLadder::layers) {
        expected[std::string(DiagnosisLadder::name(layer))] = "ok";
    }
    return expected;
}

Expected with(Expected expected, const Expected& changes) {
    for (const auto& [layer, result] : changes) {
        expected[layer] = result;
    }
    return expected;
}

// The local table's rule comes first (preference 0) and would answer for the test host before
// any rule of ours, so it moves behind them while an unreachable route stands for the host.
std::shared_ptr<NamespaceChange> noRoute() {
    return std::make_shared<NamespaceChange>(
        std::vector<std::string>{"ip rule add pref 100 lookup local", "ip rule del pref 0",
                                 "ip route add unreachable " + host + "/32 table 100",
                                 "ip rule add to " + host + " lookup 100 pref 10"},
        std::vector<std::string>{"ip rule del pref 10", "ip route flush table 100",
                                 "ip rule add pref 0 lookup local", "ip rule del pref 100"});
}

} // namespace

// Each fault breaks its own layer with its true class and leaves the others as they are: the
// layers after a broken one are still tried, only the statement waits for the login; the
// first broken layer is named and decides the exit status.
TEST(Diagnose, EachFaultBreaksItsOwnLayer) {
    ASSERT_STREQ(std::getenv("NETCHECK_IN_NETNS"), "1")
        << "this test changes routes: run it through scripts/netns-run";
    struct Case {
        const char* name;
        std::function<std::shared_ptr<void>()> setup;
        std::vector<std::string> env;
        Expected expected;
        std::string firstBroken; // empty: none
    };
    auto httpUp = [] { return std::make_shared<TestHttpServer>(host, 80); };
    const std::vector<Case> cases = {
        {"all up", httpUp, {}, allOk(), ""},
        {"HTTP server down",
         [] { return nullptr; },
         {},
         with(allOk(), {{"tcp_80", "refused"}, {"http", "refused"}}),
         "tcp_80"},
        {"no route",
         [] { return noRoute(); },
         {},
         // One story: what needs the route is not tried.
         {{"route", "no_route"},
          {"path", "not_tried"},
          {"tcp_80", "not_tried"},
          {"http", "not_tried"},
          {"tcp_9567", "not_tried"},
          {"login", "not_tried"},
          {"select", "not_tried"}},
         "route"},
        {"wrong password",
         httpUp,
         {"TORVO_PG_PASSWORD=not-the-password"},
         with(allOk(), {{"login", "auth"}, {"select", "not_tried"}}),
         "login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto servers = c.setup();
        Netcheck json({"--diagnose", "--format", "json"}, c.env);
        std::vector<std::string> lines = json.rest();
        EXPECT_EQ(json.exitStatus(), c.firstBroken.empty() ? 0 : 1);
        if (lines.size() != 1) {
            ADD_FAILURE() << ::testing::PrintToString(lines) << json.log();
            continue;
        }
        auto object = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(object["host"], host);
        EXPECT_EQ(object["ok"], c.firstBroken.empty());
        EXPECT_EQ(object["first_broken"],
                  c.firstBroken.empty() ? nlohmann::json() : nlohmann::json(c.firstBroken));
        if (object["layers"].size() != DiagnosisLadder::layers.size()) {
            ADD_FAILURE() << object;
            continue;
        }
        std::map<std::string, std::string> failed; // layer: the words the text must show
        for (size_t i = 0; i < DiagnosisLadder::layers.size(); ++i) {
            const auto& layer = object["layers"][i];
            std::string name(DiagnosisLadder::name(DiagnosisLadder::layers[i]));
            SCOPED_TRACE(name);
            EXPECT_EQ(layer["layer"], name) << "the layers in their order";
            const std::string& expected = c.expected.at(name);
            if (expected == "ok" || expected == "not_tried") {
                EXPECT_EQ(layer["result"], expected);
                EXPECT_TRUE(layer["failure"].is_null());
            } else {
                EXPECT_EQ(layer["result"], "failed");
                EXPECT_EQ(layer["failure"], expected);
                EXPECT_TRUE(layer["words"].is_string());
                EXPECT_TRUE(layer["detail"].is_string());
                failed[name] = layer["words"].is_string() ? layer["words"].get<std::string>() : "";
                // It failed fast: the fault was known long before the layer's limit.
                auto limit = DiagnosisLadder::limitSeconds(DiagnosisLadder::layers[i]);
                EXPECT_LT(layer["ms"].get<double>(), limit.value_or(1) * 1000 / 2) << layer;
            }
        }
        EXPECT_EQ(object["layers"][0]["interface"],
                  c.firstBroken == "route" ? nlohmann::json() : nlohmann::json("lo"));

        Netcheck text({"--diagnose"}, c.env);
        lines = text.rest();
        EXPECT_EQ(text.exitStatus(), c.firstBroken.empty() ? 0 : 1);
        if (lines.size() != DiagnosisLadder::layers.size() + 1) {
            ADD_FAILURE() << ::testing::PrintToString(lines) << text.log();
            continue;
        }
        for (size_t i = 0; i < DiagnosisLadder::layers.size(); ++i) {
            std::string name(DiagnosisLadder::name(DiagnosisLadder::layers[i]));
            const std::string& expected = c.expected.at(name);
            std::string shown = expected == "ok"          ? "ok"
                                : expected == "not_tried" ? "not tried"
                                                          : failed[name];
            std::string padded = name + std::string(name.size() < 8 ? 8 - name.size() : 0, ' ');
            EXPECT_TRUE(lines[i].starts_with(padded + "  " + shown + "  ")) << lines[i];
            if (expected != "ok" && expected != "not_tried") {
                EXPECT_NE(lines[i].find("  " + expected + ": "), std::string::npos) << lines[i];
            }
        }
        if (c.firstBroken.empty()) {
            EXPECT_TRUE(lines.back().starts_with("no broken layer: all 7 ok in ")) << lines.back();
        } else {
            EXPECT_TRUE(lines.back().starts_with("first broken layer: " + c.firstBroken + ", "))
                << lines.back();
        }
    }
}

// A usage error is one line on standard error and status 2; nothing is probed.
// With every layer up, a diagnosis that standard output did not take whole (a full disk,
// standard output closed) is no success: status 1 and one line that says why.
TEST(Diagnose, ADiagnosisThatCannotBeWrittenIsStatusOneWithOneLine) {
    TestHttpServer http(host, 80);
    for (const char* format : {"text", "json"}) {
        for (const auto& [redirect, error] :
             {std::pair<std::string, int>{">/dev/full", ENOSPC}, {">&-", EBADF}}) {
            SCOPED_TRACE(std::string(format) + " " + redirect);
            NetcheckProcess run("/bin/sh", {"-c", "exec \"$0\" \"$@\" " + redirect, NETCHECK_BINARY,
                                            "--diagnose", "--format", format});
            EXPECT_EQ(run.exitStatus(), 1) << run.log();
            // The layers' own log lines aside.
            std::vector<std::string> ours;
            std::istringstream lines(run.log());
            for (std::string line; std::getline(lines, line);) {
                if (!line.starts_with("\t") && line.find(" netcheck[") != 23) {
                    ours.push_back(line);
                }
            }
            EXPECT_EQ(ours,
                      std::vector<std::string>{
                          "netcheck: cannot write the diagnosis to standard output: " +
                          std::string(std::strerror(error))})
                << run.log();
        }
    }
    Netcheck written({"--diagnose"});
    EXPECT_EQ(written.exitStatus(), 0) << written.log();
}

TEST(Diagnose, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--diagnose", "--format", "xml"}, {"--diagnose", "--format"},
        {"--diagnose", "--mode", "http"},  {"--diagnose", "--headless"},
        {"--diagnose", "extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Netcheck run(args);
        EXPECT_TRUE(run.rest().empty());
        EXPECT_EQ(run.exitStatus(), 2);
        std::string log = run.log();
        EXPECT_TRUE(log.starts_with("netcheck: ") && log.ends_with("; try 'netcheck --help'\n"))
            << log;
    }
}
