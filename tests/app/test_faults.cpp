// The faults a site network has most, each made in namespaces of the test's own (Topology):
// device – server and device – router – server, a firewall that rejects, a neighbour that does
// not answer, a router without a route, a link without carrier, loss, an MTU black hole, servers
// that stall and a database that admits the role only over TLS. For each, an HTTP tick, a SQL
// tick and --diagnose as netcheck makes them (one_tick: the runner with the real probes, and the
// ladder), as root and as nobody: the class, the words, the next step and the address it names,
// the link line, and the time each took, against a table.
#include "Command.h"
#include "PgCluster.h"
#include "TestHttpServer.h"
#include "Topology.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using Fault = Topology::Fault;
using Json = nlohmann::json;

namespace {

// What stands on the server's ports.
enum class Server {
    Up,           // an HTTP server that answers a 50 KB page, and the database
    Silent,       // both ports accept and never say a word
    StallHeaders, // the HTTP server sends half its headers and stalls; the database is up
    HostsslOnly,  // the database's pg_hba.conf admits this device only over TLS (TLS on)
    NoEntry,      // the database's pg_hba.conf has no entry for this device at all
};

// One tick as the table expects it.
struct Tick {
    std::vector<std::string> classes; // "ok" or the failure class; more than one where chance
                                      // decides (loss)
    std::string words;                // the panel's words for the tick; empty: not checked
    std::string hop;                  // the address the record names; empty: none
    std::string stage;                // a timeout's stage; empty: none
    std::vector<std::string> says;    // in the next step
    std::vector<std::string> never;   // nowhere in the words or the next step
    std::string link;                 // in the link line
    double mostSeconds;
};

// One walk of the diagnosis as the table expects it.
struct Walk {
    // The first broken layer, and others it may be where chance decides (for loss, a layer
    // above a path that by chance lost nothing); empty: none.
    std::vector<std::string> broken;
    // Its class and a phrase of its next step; more than one where the kernel's timing decides.
    std::vector<std::pair<std::string, std::string>> failures;
    std::string hop; // the address the broken layer names; empty: none
    double mostSeconds;
    // When another layer than the first named broke first: it may have waited out its limit.
    double mostSecondsAbove = 0;
};

struct Row {
    const char* name;
    int routers;
    std::optional<Fault> fault;
    Server server;
    Tick http;
    Tick select;
    Walk diagnose;
    // Ticks of each mode and walks: more than one where chance decides.
    int ticks = 1;
};

const std::string direct = "10.77.0.2"; // the server with no router
const std::string routed = "10.77.1.2"; // the server behind one router
const std::string router = "10.77.0.2"; // the router, toward the device
const std::string noGateway = "10.77.0.99";

// Words a step says only of a server that is up and does not answer.
const std::vector<std::string> blamesServer = {"check that the host is up", "server is up",
                                               "hangs"};

const std::vector<Row> rows = {
    {"direct_up",
     0,
     std::nullopt,
     Server::Up,
     {{"ok"}, "", "", "", {}, {}, "via l0a from 10.77.0.1", 1.1},
     {{"ok"}, "", "", "", {}, {}, "via l0a from 10.77.0.1", 2.1},
     {{}, {}, "", 1.5}},
    {"direct_rejected_at_server",
     0,
     Fault::RejectAtServer,
     Server::Up,
     {{"filtered"},
      "Blocked by a firewall",
      direct,
      "",
      {"The firewall of 10.77.0.2 itself rejects", "port 80"},
      {"route"},
      "via l0a",
      0.5},
     {{"filtered"},
      "Blocked by a firewall",
      direct,
      "",
      {"The firewall of 10.77.0.2 itself rejects", "port 9567"},
      {"route"},
      "via l0a",
      0.5},
     {{"tcp_80"}, {{"filtered", "The firewall of 10.77.0.2 itself rejects"}}, direct, 1.5}},
    {"direct_server_absent",
     0,
     Fault::ServerAbsent,
     Server::Up,
     {{"no_neighbour"},
      "No answer on the link",
      direct,
      "connect",
      {"Nobody on the link l0a answers for 10.77.0.2", "VLAN"},
      blamesServer,
      "via l0a",
      1.2},
     {{"no_neighbour"},
      "No answer on the link",
      direct,
      "connect",
      {"Nobody on the link l0a answers for 10.77.0.2", "VLAN"},
      blamesServer,
      "via l0a",
      2.2},
     {{"path"}, {{"no_neighbour", "Nobody on the link l0a answers for 10.77.0.2"}}, direct, 3.0}},
    {"direct_carrier_down",
     0,
     Fault::DeviceCarrierDown,
     Server::Up,
     {{"link_down"}, "Link is down", "", "connect", {"l0a"}, blamesServer, "no carrier", 1.2},
     {{"link_down"}, "Link is down", "", "connect", {"l0a"}, blamesServer, "no carrier", 2.2},
     {{"route"}, {{"link_down", "l0a"}}, "", 1.0}},
    {"direct_silent_server",
     0,
     std::nullopt,
     Server::Silent,
     {{"timeout"},
      "No answer within 1 s",
      "",
      "answer",
      {"accepted the connection on port 80 and then sent nothing"},
      {"firewall drops"},
      "via l0a",
      1.2},
     {{"timeout"},
      "No answer within 2 s",
      "",
      "answer",
      {"accepted the connection on port 9567 and then sent nothing"},
      {"firewall drops"},
      "via l0a",
      2.2},
     {{"http"},
      {{"timeout", "accepted the connection on port 80 and then sent nothing"}},
      "",
      3.6}},
    {"direct_half_headers",
     0,
     std::nullopt,
     Server::StallHeaders,
     {{"timeout"},
      "No answer within 1 s",
      "",
      "midway",
      {"stopped midway"},
      {"firewall drops"},
      "via l0a",
      1.2},
     {{"ok"}, "", "", "", {}, {}, "via l0a", 2.1},
     {{"http"}, {{"timeout", "stopped midway"}}, "", 1.6}},
    {"direct_hostssl_only",
     0,
     std::nullopt,
     Server::HostsslOnly,
     {{"ok"}, "", "", "", {}, {}, "via l0a", 1.1},
     {{"tls_required"},
      "Login only over TLS",
      "",
      "",
      {"only over TLS"},
      {"needs an entry for this device's address"},
      "via l0a",
      2.1},
     {{"login"}, {{"tls_required", "only over TLS"}}, "", 1.5}},
    {"direct_no_entry",
     0,
     std::nullopt,
     Server::NoEntry,
     {{"ok"}, "", "", "", {}, {}, "via l0a", 1.1},
     {{"login_denied"},
      "Login not allowed",
      "",
      "",
      {"needs an entry for this device's address"},
      {"TLS"},
      "via l0a",
      2.1},
     {{"login"}, {{"login_denied", "needs an entry for this device's address"}}, "", 1.5}},

    {"routed_up",
     1,
     std::nullopt,
     Server::Up,
     {{"ok"}, "", "", "", {}, {}, "via l0a from 10.77.0.1", 1.1},
     {{"ok"}, "", "", "", {}, {}, "via l0a from 10.77.0.1", 2.1},
     {{}, {}, "", 1.5}},
    {"routed_rejected_at_server",
     1,
     Fault::RejectAtServer,
     Server::Up,
     {{"filtered"},
      "Blocked by a firewall",
      routed,
      "",
      {"The firewall of 10.77.1.2 itself rejects"},
      {"route"},
      "via l0a",
      0.5},
     {{"filtered"},
      "Blocked by a firewall",
      routed,
      "",
      {"The firewall of 10.77.1.2 itself rejects"},
      {"route"},
      "via l0a",
      0.5},
     {{"tcp_80"}, {{"filtered", "The firewall of 10.77.1.2 itself rejects"}}, routed, 1.5}},
    {"routed_rejected_at_router",
     1,
     Fault::RejectAtRouter,
     Server::Up,
     {{"filtered"},
      "Blocked by a firewall",
      router,
      "",
      {"A firewall at 10.77.0.2, between this device and 10.77.1.2", "port 80"},
      {"route"},
      "via l0a",
      0.5},
     {{"filtered"},
      "Blocked by a firewall",
      router,
      "",
      {"A firewall at 10.77.0.2, between this device and 10.77.1.2", "port 9567"},
      {"route"},
      "via l0a",
      0.5},
     {{"tcp_80"}, {{"filtered", "A firewall at 10.77.0.2"}}, router, 1.5}},
    {"routed_gateway_absent",
     1,
     Fault::GatewayAbsent,
     Server::Up,
     {{"no_neighbour"},
      "No answer on the link",
      noGateway,
      "connect",
      {"answers for the gateway 10.77.0.99", "VLAN"},
      blamesServer,
      "via l0a",
      1.2},
     {{"no_neighbour"},
      "No answer on the link",
      noGateway,
      "connect",
      {"answers for the gateway 10.77.0.99", "VLAN"},
      blamesServer,
      "via l0a",
      2.2},
     {{"path"}, {{"no_neighbour", "answers for the gateway 10.77.0.99"}}, noGateway, 3.0}},
    {"routed_router_without_route",
     1,
     Fault::RouterWithoutRoute,
     Server::Up,
     {{"unreachable"},
      "Host unreachable",
      router,
      "",
      {"The router 10.77.0.2 says"},
      blamesServer,
      "via l0a",
      0.5},
     {{"unreachable"},
      "Host unreachable",
      router,
      "",
      {"The router 10.77.0.2 says"},
      blamesServer,
      "via l0a",
      0.5},
     {{"path"}, {{"unreachable", "The router 10.77.0.2 says"}}, router, 1.5}},
    {"routed_carrier_down",
     1,
     Fault::DeviceCarrierDown,
     Server::Up,
     {{"link_down"}, "Link is down", "", "connect", {"l0a"}, blamesServer, "no carrier", 1.2},
     {{"link_down"}, "Link is down", "", "connect", {"l0a"}, blamesServer, "no carrier", 2.2},
     {{"route"}, {{"link_down", "l0a"}}, "", 1.0}},
    // The router asks for the server on a link without carrier for about 3 s before it says it
    // cannot reach it: the ticks and the walk get either its silence or its word.
    {"routed_far_carrier_down",
     1,
     Fault::FarCarrierDown,
     Server::Up,
     {{"timeout", "unreachable"}, "", "", "", {}, {}, "via l0a", 1.2},
     {{"timeout", "unreachable"}, "", "", "", {}, {}, "via l0a", 2.2},
     {{"path"},
      {{"timeout", "no further than 10.77.0.2"}, {"unreachable", "The router 10.77.0.2 says"}},
      router,
      3.0}},
    {"routed_big_packets_dropped",
     1,
     Fault::BigPacketsDropped,
     Server::Up,
     {{"timeout"}, "No answer within 1 s", "", "midway", {"too big"}, {}, "via l0a", 1.2},
     {{"ok"}, "", "", "", {}, {}, "via l0a", 2.1},
     {{"path"}, {{"packet_too_big", "large ones are lost beyond 10.77.0.2"}}, router, 3.0}},
    {"loss_routed",
     1,
     Fault::Loss,
     Server::Up,
     {{"ok", "loss", "timeout"}, "", "", "", {}, {}, "via l0a", 1.2},
     // The connect and the statement have 2 s each.
     {{"ok", "loss", "timeout"}, "", "", "", {}, {}, "via l0a", 4.2},
     {{"path", "tcp_80", "http", "tcp_9567", "login", "select"},
      {{"loss", "lost on the last link, into the host"}, {"loss", "lost on the way"}},
      routed,
      3.0,
      // The path may by chance lose nothing: the GET and the database's connect may then each
      // wait out their limit before one of them sees the loss.
      4.6},
     10},
};

// This build's helper that runs one tick or walk as netcheck makes it.
const char* oneTick() {
    return ONE_TICK;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The database, for one row, in the server's namespace on the server's address: the test's own
// cluster stopped where it ran, its pg_hba.conf as the row wants it, started inside; and back
// again when the row ends.
class DatabaseInside {
  public:
    DatabaseInside(const std::string& serverNamespace, Server server)
        : dir_(env("NETCHECK_PG_DIR")), cluster_(env("NETCHECK_PG_CLUSTER")) {
        PgCluster::stop();
        std::string hba = dir_ + "/data/pg_hba.conf";
        std::filesystem::copy_file(hba, dir_ + "/pg_hba.kept",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir_ + "/data/postgresql.conf", dir_ + "/postgresql.kept",
                                   std::filesystem::copy_options::overwrite_existing);
        if (server == Server::HostsslOnly || server == Server::NoEntry) {
            std::string line = server == Server::HostsslOnly
                                   ? "hostssl all all 0.0.0.0/0 scram-sha-256"
                                   : "host all all 127.0.0.1/32 scram-sha-256";
            shell("sed -i 's|^host all all 0.0.0.0/0 scram-sha-256$|" + line + "|' " + hba);
        }
        if (server == Server::HostsslOnly) {
            // A certificate of its own for the TLS the database then offers.
            shell("cd " + dir_ +
                  "/data && openssl req -new -x509 -days 2 -nodes -subj /CN=netcheck-test "
                  "-keyout server.key -out server.crt >/dev/null 2>&1 && chmod 600 server.key && "
                  "{ [ $(id -u) -ne 0 ] || chown postgres: server.key server.crt; } && "
                  "echo 'ssl = on' >> postgresql.conf");
        }
        shell("ip netns exec " + serverNamespace + " " + cluster_ + " start " + dir_);
    }
    ~DatabaseInside() {
        PgCluster::stop();
        std::filesystem::copy_file(dir_ + "/pg_hba.kept", dir_ + "/data/pg_hba.conf",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir_ + "/postgresql.kept", dir_ + "/data/postgresql.conf",
                                   std::filesystem::copy_options::overwrite_existing);
        PgCluster::start();
    }
    DatabaseInside(const DatabaseInside&) = delete;
    DatabaseInside& operator=(const DatabaseInside&) = delete;

  private:
    std::string dir_;
    std::string cluster_;
};

std::vector<Json> run(const std::string& user, const std::string& mode, const std::string& host,
                      int count) {
    std::vector<std::string> argv = {oneTick()};
    if (!user.empty()) {
        argv.insert(argv.end(), {"--as", user});
    }
    argv.insert(argv.end(), {"--count", std::to_string(count), mode, host});
    std::istringstream lines(Command::run(argv));
    std::vector<Json> out;
    for (std::string line; std::getline(lines, line);) {
        out.push_back(Json::parse(line));
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void checkTick(const Tick& expected, const Json& tick, const std::string& host) {
    const Json& record = tick["record"];
    SCOPED_TRACE(tick.dump());
    std::string failure = record["ok"].get<bool>() ? "ok" : record["failure"].get<std::string>();
    EXPECT_TRUE(std::find(expected.classes.begin(), expected.classes.end(), failure) !=
                expected.classes.end())
        << failure;
    EXPECT_LE(tick["ms"].get<double>(), expected.mostSeconds * 1000);
    EXPECT_TRUE(contains(tick["link"].get<std::string>(), expected.link)) << tick["link"];
    if (failure == "ok") {
        return;
    }
    std::string next = record["next"].get<std::string>();
    std::string words = tick["words"].get<std::string>();
    if (!expected.words.empty()) {
        EXPECT_EQ(words, expected.words);
    }
    if (expected.classes.size() == 1) {
        EXPECT_EQ(record["hop"].is_null() ? "" : record["hop"].get<std::string>(), expected.hop);
        // Only a timeout has a stage: a kernel that gives up on the neighbour as the limit
        // comes ends the same connect with an error instead.
        std::string detail = record["detail"].is_null() ? "" : record["detail"].get<std::string>();
        bool timedOut = contains(detail, "timed out") || contains(detail, "timeout expired");
        if (!record["stage"].is_null() || timedOut) {
            EXPECT_EQ(record["stage"].is_null() ? "" : record["stage"].get<std::string>(),
                      expected.stage);
        }
    }
    for (const std::string& part : expected.says) {
        EXPECT_TRUE(contains(next, part)) << part;
    }
    for (const std::string& part : expected.never) {
        EXPECT_FALSE(contains(next, part) || contains(words, part)) << part;
    }
    if (failure == "loss") {
        EXPECT_TRUE(contains(next, "lost"));
        for (const std::string& part : blamesServer) {
            EXPECT_FALSE(contains(next, part)) << part;
        }
    }
    // The test host and the mode's port, never the login relay's loopback address and port.
    std::string detail = record["detail"].is_null() ? "" : record["detail"].get<std::string>();
    if (contains(detail, "connection to server at")) {
        EXPECT_TRUE(contains(detail, "connection to server at \"" + host + "\", port 9567"))
            << detail;
    }
    EXPECT_FALSE(contains(detail, "127.0.0.1")) << detail;
}

// The walk's broken layer; empty when none.
const Json* brokenLayer(const Json& ladder) {
    if (ladder["first_broken"].is_null()) {
        return nullptr;
    }
    for (const Json& layer : ladder["layers"]) {
        if (layer["layer"] == ladder["first_broken"]) {
            return &layer;
        }
    }
    return nullptr;
}

void checkWalk(const Walk& expected, const Json& walk) {
    SCOPED_TRACE(walk.dump());
    const Json& ladder = walk["ladder"];
    const Json* broken = brokenLayer(ladder);
    bool first =
        expected.broken.empty() || (broken && (*broken)["layer"] == expected.broken.front());
    EXPECT_LE(walk["ms"].get<double>(),
              (first ? expected.mostSeconds : expected.mostSecondsAbove) * 1000);
    if (expected.broken.empty()) {
        EXPECT_EQ(broken, nullptr);
        return;
    }
    ASSERT_NE(broken, nullptr);
    std::string layer = (*broken)["layer"];
    ASSERT_TRUE(std::find(expected.broken.begin(), expected.broken.end(), layer) !=
                expected.broken.end())
        << layer;
    std::string failure = (*broken)["failure"];
    std::string next = (*broken)["next"];
    std::string hop = (*broken)["hop"].is_null() ? "" : (*broken)["hop"].get<std::string>();
    auto known =
        std::find_if(expected.failures.begin(), expected.failures.end(), [&](const auto& one) {
            return one.first == failure && contains(next, one.second);
        });
    EXPECT_NE(known, expected.failures.end()) << failure << ": " << next;
    // Loss may begin at a distance that never answered: it has no address to name.
    if (layer == expected.broken.front() && !(failure == "loss" && hop.empty())) {
        EXPECT_EQ(hop, expected.hop);
    }
    // Once the route or the path is broken, or a layer found the path broken, nothing after it
    // waits out its limit: one story.
    const std::vector<std::string> pathClasses = {"no_route",    "link_down", "no_neighbour",
                                                  "unreachable", "loss",      "packet_too_big"};
    bool pathBroken =
        layer == "route" || layer == "path" ||
        std::find(pathClasses.begin(), pathClasses.end(), failure) != pathClasses.end();
    bool after = false;
    for (const Json& each : ladder["layers"]) {
        if (pathBroken && after) {
            EXPECT_EQ(each["result"], "not_tried") << each["layer"];
        }
        after = after || each["layer"] == layer;
    }
}

class Faults : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(Faults, TicksAndDiagnosis) {
    const Row& row = rows[std::get<0>(GetParam())];
    const std::string& user = std::get<1>(GetParam());
    Topology topology(row.routers);
    ASSERT_TRUE(topology.made());
    std::string host = topology.server();
    TestHttpServer http(host, 80, topology.serverNamespace());
    http.setBodySize(50 * 1024);
    std::unique_ptr<TestHttpServer> silentDatabase;
    std::unique_ptr<DatabaseInside> database;
    if (row.server == Server::Silent) {
        http.setBehaviour(TestHttpServer::Behaviour::Silent);
        // A startup message never holds the blank line that would end a request's headers.
        silentDatabase = std::make_unique<TestHttpServer>(host, 9567, topology.serverNamespace());
        silentDatabase->setBehaviour(TestHttpServer::Behaviour::Silent);
    } else {
        database = std::make_unique<DatabaseInside>(topology.serverNamespace(), row.server);
    }
    if (row.server == Server::StallHeaders) {
        http.setBehaviour(TestHttpServer::Behaviour::StallInHeaders);
    }
    std::unique_ptr<NamespaceChange> fault;
    if (row.fault) {
        fault = topology.fault(*row.fault);
    }
    std::vector<std::string> seen;
    for (const auto& [mode, expected] : {std::pair{"http", &row.http}, {"select", &row.select}}) {
        SCOPED_TRACE(mode);
        for (const Json& tick : run(user, mode, host, row.ticks)) {
            checkTick(*expected, tick, host);
            seen.push_back(tick["record"]["ok"].get<bool>() ? "ok" : tick["record"]["failure"]);
        }
    }
    if (row.ticks > 1) {
        std::string counts;
        for (const std::string& one : seen) {
            counts += " " + one;
        }
        std::cout << row.name << ", http then select ticks:" << counts << "\n";
        // Chance decides each tick, but not all of them: loss is named.
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), row.diagnose.failures.front().first) !=
                    seen.end());
    }
    SCOPED_TRACE("diagnose");
    // A walk may by chance see no loss: it is walked again, up to three times.
    std::vector<Json> walks;
    for (int i = 0; i < (row.ticks > 1 ? 3 : 1); ++i) {
        walks.push_back(run(user, "diagnose", host, 1).front());
        const Json* broken = brokenLayer(walks.back()["ladder"]);
        if (broken && (*broken)["failure"] == row.diagnose.failures.front().first) {
            // The walk that names the row's fault is the one held to the table.
            break;
        }
    }
    checkWalk(row.diagnose, walks.back());
}

std::string rowName(const ::testing::TestParamInfo<std::tuple<size_t, std::string>>& info) {
    std::string user = std::get<1>(info.param);
    return std::string(rows[std::get<0>(info.param)].name) + "_" + (user.empty() ? "root" : user);
}

std::vector<std::tuple<size_t, std::string>> everyRow() {
    std::vector<std::tuple<size_t, std::string>> all;
    for (const std::string user : {"", "nobody"}) {
        for (size_t i = 0; i < rows.size(); ++i) {
            all.emplace_back(i, user);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(everyRow()), rowName);

} // namespace
