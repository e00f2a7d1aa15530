// The route reading on Linux inside a network namespace of the test's own (scripts/netns-run),
// where the test may change interfaces freely: the status rule as a table, a modem's route, the
// routes the kernel refuses to use, and the watched route read again on every kind of change
// and only then.
#include "NetnsLinks.h"
#include "WaitUntil.h"
#include "net/ReachabilityFlags.h"
#include "net/ReachabilityMonitor.h"
#include "net/WatchedRoute.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Status = ReachabilityMonitor::NetworkStatus;

namespace {

constexpr uint32_t T = ReachabilityFlags::TransientConnection;
constexpr uint32_t R = ReachabilityFlags::Reachable;
constexpr uint32_t C = ReachabilityFlags::ConnectionRequired;
constexpr uint32_t W = ReachabilityFlags::IsWWAN;

} // namespace

TEST(StatusRule, Table) {
    struct Case {
        std::optional<uint32_t> first;
        std::optional<uint32_t> second;
        bool wwanAllowed;
        Status expected;
    };
    const std::optional<uint32_t> none;
    const Case cases[] = {
        {none, none, true, Status::NotReachable},           // flags cannot be read
        {0u, 0u, true, Status::NotReachable},               // Reachable clear
        {C | T, C | T, true, Status::NotReachable},         // Reachable clear
        {W, W, true, Status::NotReachable},                 // Reachable clear
        {R, R, true, Status::ReachableViaWiFi},             //
        {R | C, R | C, true, Status::ReachableViaWiFi},     // ConnectionRequired alone
        {R | T, R | T, true, Status::ReachableViaWiFi},     // TransientConnection alone
        {R | C | T, R | C | T, true, Status::NotReachable}, // both: a connection must be made
        {R | W, R | W, true, Status::ReachableViaWWAN},     // cellular allowed
        {R | W, R | W, false, Status::NotReachable},        // cellular not allowed
        {R | C | W, R | C | W, true, Status::ReachableViaWWAN},
        {R, none, true, Status::ReachableViaWWAN},  // second reading failed
        {R, 0u, true, Status::ReachableViaWWAN},    // second reading lost the route
        {R, R | W, true, Status::ReachableViaWWAN}, // moved to cellular in between
        {R | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 16) | (1u << 17), R, true,
         Status::ReachableViaWiFi}, // other flags change nothing
        {(1u << 3) | (1u << 16) | (1u << 17), R, true, Status::NotReachable},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(ReachabilityMonitor::statusForFlags(c.first, c.second, c.wwanAllowed), c.expected)
            << "case " << i;
    }
}

TEST(Reachability, CellularModemCountsWhenAllowed) {
    // A link with carrier whose sysfs entry says it is a modem.
    ASSERT_TRUE(
        sh("ip link add wwan0 type veth peer name wwan1 && ip addr add 10.79.0.1/24 dev wwan0 && "
           "ip link set wwan0 up && ip link set wwan1 up"));
    auto root =
        std::filesystem::temp_directory_path() / ("netcheck-sysfs-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "class/net/wwan0");
    std::ofstream(root / "class/net/wwan0/uevent") << "DEVTYPE=wwan\nINTERFACE=wwan0\nIFINDEX=9\n";
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read("10.79.0.2", root) == (R | W); });
    EXPECT_EQ(ReachabilityFlags::read("10.79.0.2", root), R | W);
    EXPECT_EQ(ReachabilityFlags::read("10.79.0.2"), R) << "the real sysfs knows no such modem";
    auto monitor = ReachabilityMonitor::reachabilityWithHostName("10.79.0.2", root);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->currentReachabilityStatus(), Status::ReachableViaWWAN);
    EXPECT_EQ(monitor->currentReachabilityString(), "Cellular");
    monitor->setReachableOnWWAN(false);
    EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
    EXPECT_EQ(monitor->currentReachabilityString(), "No Connection");
    std::filesystem::remove_all(root);
    ASSERT_TRUE(sh("ip link del wwan0"));
}

// A modem's route when cellular is not allowed: not reachable, and the monitor says why.
TEST(Reachability, AModemsRouteWhenCellularIsNotAllowedIsItsOwnFailure) {
    ASSERT_TRUE(
        sh("ip link add wwan2 type veth peer name wwan3 && ip addr add 10.86.0.1/24 dev wwan2 && "
           "ip link set wwan2 up && ip link set wwan3 up"));
    auto root =
        std::filesystem::temp_directory_path() / ("netcheck-sysfs2-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "class/net/wwan2");
    std::ofstream(root / "class/net/wwan2/uevent") << "DEVTYPE=wwan\n";
    auto monitor = ReachabilityMonitor::reachabilityWithHostName("10.86.0.2", root);
    monitor->setReachableOnWWAN(false);
    waitUntil(linkSettles, [&] {
        auto failure = monitor->lastFailure();
        return monitor->currentReachabilityStatus() != Status::NotReachable ||
               (failure && failure->first == FailureClass::CellularNotAllowed);
    });
    EXPECT_EQ(monitor->currentReachabilityStatus(), Status::NotReachable);
    ASSERT_TRUE(monitor->lastFailure());
    EXPECT_EQ(monitor->lastFailure()->first, FailureClass::CellularNotAllowed);
    EXPECT_EQ(monitor->lastRoute().interface, "wwan2");
    std::filesystem::remove_all(root);
    ASSERT_TRUE(sh("ip link del wwan2"));
}

// Each kind of change the kernel makes to the route to the host, or to the link under it, is in
// the watched reading once the kernel has made it; nothing else makes a reading. Changes made
// within the command that makes them are in the very next reading; a carrier change the kernel
// applies a moment later, and it is in the watched reading within a tick of the kernel's own.
TEST(Reachability, WatchedRouteIsReadAgainOnEveryKindOfChangeAndOnlyThen) {
    // Three thousand routes at once overflow the subscription's queue.
    auto batch =
        std::filesystem::temp_directory_path() / ("netcheck-routes-" + std::to_string(getpid()));
    {
        std::ofstream routes(batch);
        for (int i = 0; i < 3000; ++i) {
            routes << "route add 10.200." << i / 250 << "." << i % 250 + 1 << "/32 dev wb0\n";
        }
        routes << "route replace " << watchedHost << "/32 dev wb0 src 10.62.0.1\n";
    }
    struct Case {
        const char* name;
        std::string setup; // after both links are up
        std::string change;
        std::string interface; // empty: no route
        std::string source;
        std::optional<uint32_t> flags;
        bool later = false; // applied by the kernel's link watch, after the command returned
        std::string undo = "true";
    };
    const std::string route = "ip route add " + watchedHost + "/32 ";
    const Case cases[] = {
        {"route moved to the other link", route + "dev wa0 src 10.61.0.1",
         "ip route replace " + watchedHost + "/32 dev wb0 src 10.62.0.1", "wb0", "10.62.0.1", R},
        {"carrier lost on the route's link", route + "dev wa0 src 10.61.0.1",
         "ip link set wa0p down", "wa0", "10.61.0.1", C, true},
        {"route's link taken down (its routes go without a route message)",
         route + "dev wa0 src 10.61.0.1", "ip link set wa0 down", "", "", std::nullopt},
        {"source address replaced", route + "dev wa0",
         "ip addr add 10.61.0.2/32 dev wa0 && ip addr del 10.61.0.1/24 dev wa0", "wa0", "10.61.0.2",
         R},
        {"routing rule sends the host to another table",
         route + "dev wa0 src 10.61.0.1 && " + route + "dev wb0 src 10.62.0.1 table 100",
         "ip rule add to " + watchedHost + " lookup 100", "wb0", "10.62.0.1", R, false,
         "ip rule del to " + watchedHost + " lookup 100"},
        {"nexthop object replaced", "ip nexthop add id 61 dev wa0 && " + route + "nhid 61",
         "ip nexthop replace id 61 dev wb0", "wb0", "10.62.0.1", R},
        {"queue overflowed", route + "dev wa0 src 10.61.0.1", "ip -batch " + batch.string(), "wb0",
         "10.62.0.1", R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = vethLink("wa0", "10.61.0.1/24");
        auto b = vethLink("wb0", "10.62.0.1/24");
        Undo undo({"sh", "-c", c.undo});
        EXPECT_TRUE(sh(c.setup));
        waitUntil(linkSettles, [&] { return ReachabilityFlags::read(watchedHost) == R; });
        WatchedRoute watched;
        watched.start();
        EXPECT_TRUE(watched.subscribed());
        EXPECT_EQ(watched.route(watchedHost).flags, R);
        for (int i = 0; i < 100; ++i) {
            watched.route(watchedHost);
        }
        EXPECT_EQ(watched.readings(), 1u) << "nothing changed";

        EXPECT_TRUE(sh(c.change));
        auto expected = [&](const ReachabilityFlags::Route& read) {
            return read.interface == c.interface && read.source == c.source &&
                   read.flags == c.flags;
        };
        if (c.later) {
            EXPECT_TRUE(waitUntil(linkSettles, [&] {
                return expected(ReachabilityFlags::readRoute(watchedHost));
            })) << "the kernel did not make the change";
            EXPECT_TRUE(waitUntil(1s, [&] { return expected(watched.route(watchedHost)); }));
        } else {
            const auto& read = watched.route(watchedHost);
            EXPECT_EQ(read.interface, c.interface);
            EXPECT_EQ(read.source, c.source);
            EXPECT_EQ(read.flags, c.flags);
            EXPECT_EQ(watched.readings(), 2u) << "one reading for all the change's messages";
        }
        EXPECT_TRUE(watched.subscribed()) << "the subscription outlives a full queue";
    }
    std::filesystem::remove(batch);
}

// Without a subscription (here: no descriptor left at the mode's start) nothing could say that
// the route changed, so every reading reads the kernel.
TEST(Reachability, WatchedRouteWithoutSubscriptionReadsEveryTime) {
    auto a = vethLink("wa0", "10.61.0.1/24");
    auto b = vethLink("wb0", "10.62.0.1/24");
    Command::run({"ip", "route", "add", watchedHost + "/32", "dev", "wa0", "src", "10.61.0.1"});
    WatchedRoute watched;
    {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        struct Restore {
            rlimit files;
            ~Restore() { setrlimit(RLIMIT_NOFILE, &files); }
        } restore{files};
        rlimit none = files;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        watched.start();
    }
    EXPECT_FALSE(watched.subscribed());
    EXPECT_EQ(watched.route(watchedHost).interface, "wa0");
    EXPECT_EQ(watched.route(watchedHost).interface, "wa0");
    EXPECT_EQ(watched.readings(), 2u);
    Command::run({"ip", "route", "replace", watchedHost + "/32", "dev", "wb0", "src", "10.62.0.1"});
    EXPECT_EQ(watched.route(watchedHost).interface, "wb0");
    EXPECT_EQ(watched.readings(), 3u);
}

// The routes the kernel refuses to use (prohibit, blackhole, unreachable) and none at all are
// missing routes, with no error of the reading's own.
TEST(Reachability, RoutesTheKernelRefusesAreMissingRoutes) {
    struct Case {
        const char* kind;
        const char* address;
    };
    const Case refused[] = {
        {"prohibit", "10.91.0.1"},
        {"blackhole", "10.92.0.1"},
        {"unreachable", "10.93.0.1"},
        {"none at all", "10.94.0.1"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.kind);
        std::optional<Undo> route;
        if (std::string(c.kind) != "none at all") {
            std::string prefix = std::string(c.address) + "/32";
            Command::run({"ip", "route", "add", c.kind, prefix});
            route.emplace(std::vector<std::string>{"ip", "route", "del", c.kind, prefix});
        }
        ReachabilityFlags::Route reading = ReachabilityFlags::readRoute(c.address);
        EXPECT_FALSE(reading.flags);
        EXPECT_EQ(reading.failure, FailureClass::NoRoute);
        EXPECT_EQ(reading.error, "");
    }
}
