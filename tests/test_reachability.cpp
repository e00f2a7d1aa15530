// The reachability status rule as a table, and the Linux reading of the flags inside a network
// namespace of the test's own (scripts/netns-run), where the test may change interfaces freely.
#include "Command.h"
#include "LogCapture.h"
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "StandardError.h"
#include "Undo.h"
#include "WaitUntil.h"
#include "app/KernelRouteSource.h"
#include "app/ViewController.h"
#include "net/ReachabilityFlags.h"
#include "net/ReachabilityMonitor.h"
#include "net/WatchedRoute.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Status = ReachabilityMonitor::NetworkStatus;

namespace {

constexpr uint32_t T = ReachabilityFlags::TransientConnection;
constexpr uint32_t R = ReachabilityFlags::Reachable;
constexpr uint32_t C = ReachabilityFlags::ConnectionRequired;
constexpr uint32_t W = ReachabilityFlags::IsWWAN;

// Runs a shell command; the test asserts on the result, so a failed setup stops it.
::testing::AssertionResult sh(const std::string& command) {
    if (std::system(command.c_str()) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "failed: " << command;
}

// A changed link reaches the route reading a moment later.
constexpr std::chrono::seconds linkSettles{1};

// Bytes and packets sent by an interface, read through netlink (right for this namespace).
unsigned txPackets(const std::string& interface) {
    ifaddrs* list = nullptr;
    getifaddrs(&list);
    unsigned packets = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET && entry->ifa_data &&
            interface == entry->ifa_name) {
            packets = static_cast<rtnl_link_stats*>(entry->ifa_data)->tx_packets;
        }
    }
    freeifaddrs(list);
    return packets;
}

// A runner whose test host the test chooses.
class HostRunner : public ViewController {
  public:
    explicit HostRunner(std::shared_ptr<ManualTimerScheduler> timers,
                        std::optional<ProbeTable> probes = std::nullopt,
                        std::shared_ptr<RouteSource> routes = nullptr)
        : ViewController("ViewController", std::move(timers), std::move(probes),
                         std::move(routes)) {}
    std::optional<std::string> host;
    std::string getHostname() const override {
        return host ? *host : ViewController::getHostname();
    }
};

class Reachability : public ::testing::Test {
  protected:
    std::shared_ptr<ManualTimerScheduler> timers = std::make_shared<ManualTimerScheduler>();
    std::shared_ptr<HostRunner> runner = std::make_shared<HostRunner>(timers);
    LogCapture log;
    void SetUp() override { runner->setView(std::make_shared<RecordingView>()); }
    int tick() {
        int before = runner->successes();
        runner->onTick_reachability();
        return runner->successes() - before;
    }
};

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

TEST_F(Reachability, LoopbackUpIsReachableAndLogsNothing) {
    EXPECT_EQ(ReachabilityFlags::read("127.0.0.1"), R);
    auto monitor = ReachabilityMonitor::reachabilityWithHostName(runner->getHostname());
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->reachableOnWWAN());
    EXPECT_EQ(monitor->currentReachabilityStatus(), Status::ReachableViaWiFi);
    EXPECT_EQ(monitor->currentReachabilityString(), "WiFi");
    EXPECT_EQ(tick(), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Reachability, LoopbackDownIsNotReachable) {
    ASSERT_TRUE(sh("ip link set lo down"));
    // The kernel keeps the local route, but over an interface that is down.
    auto flags = ReachabilityFlags::read("127.0.0.1");
    int score = tick();
    ASSERT_TRUE(sh("ip link set lo up"));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(score, -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"});
}

TEST_F(Reachability, NoRouteMeansTheFlagsCannotBeRead) {
    // Only loopback exists in this namespace: nothing routes to another network.
    EXPECT_FALSE(ReachabilityFlags::read("10.55.0.1").has_value());
    runner->host = "10.55.0.1";
    EXPECT_EQ(tick(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"});
}

TEST_F(Reachability, InterfaceWithoutCarrierNeedsAConnection) {
    ASSERT_TRUE(sh("ip link add nc0 type veth peer name nc1 && ip addr add 10.77.0.1/24 dev nc0 && "
                   "ip link set nc0 up"));
    EXPECT_EQ(ReachabilityFlags::read("10.77.0.2"), C);
    runner->host = "10.77.0.2";
    EXPECT_EQ(tick(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"});
    // With the peer up the link has carrier and the route is usable.
    ASSERT_TRUE(sh("ip link set nc1 up"));
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read("10.77.0.2") == R; });
    EXPECT_EQ(ReachabilityFlags::read("10.77.0.2"), R);
    EXPECT_EQ(tick(), 1);
    ASSERT_TRUE(sh("ip link del nc0"));
}

TEST_F(Reachability, TheRoutesOwnLinkDecidesNotTheSourceAddresssLink) {
    // The source address lives on a healthy link; the route names another link, which has
    // no carrier until its peer comes up.
    ASSERT_TRUE(sh("ip link add ok0 type veth peer name ok1 && ip addr add 10.81.0.1/24 dev ok0 && "
                   "ip link set ok0 up && ip link set ok1 up && "
                   "ip link add rt0 type veth peer name rt1 && ip link set rt0 up && "
                   "ip route add 10.82.0.9/32 dev rt0 src 10.81.0.1"));
    auto route = ReachabilityFlags::readRoute("10.82.0.9");
    EXPECT_EQ(route.flags, C);
    EXPECT_EQ(route.interface, "rt0");
    EXPECT_EQ(route.source, "10.81.0.1");
    runner->host = "10.82.0.9";
    EXPECT_EQ(tick(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"});
    ASSERT_TRUE(sh("ip link set rt1 up"));
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read("10.82.0.9") == R; });
    EXPECT_EQ(ReachabilityFlags::read("10.82.0.9"), R);
    EXPECT_EQ(tick(), 1);
    ASSERT_TRUE(sh("ip link del ok0 && ip link del rt0"));
}

// A tick scored -1 logs the words of the reading that scored it, even where the link comes up
// between that reading and the line: here a link's peer goes up and down as fast as the kernel
// lets it while the probe ticks, so that many ticks meet a change within them.
TEST_F(Reachability, TheLineSaysWhatTheTicksOwnReadingSaid) {
    ASSERT_TRUE(sh("ip link add fl0 type veth peer name fl1 && ip addr add 10.87.0.1/24 dev fl0 && "
                   "ip link set fl0 up"));
    struct Flapping {
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strncpy(request.ifr_name, "fl1", IFNAMSIZ - 1);
            ioctl(fd, SIOCGIFFLAGS, &request);
            while (!stop) {
                request.ifr_flags ^= IFF_UP;
                ioctl(fd, SIOCSIFFLAGS, &request);
            }
            close(fd);
        }};
        ~Flapping() {
            stop = true;
            thread.join();
            EXPECT_TRUE(sh("ip link del fl0"));
        }
    } flapping;
    runner->host = "10.87.0.2";
    int failed = 0;
    int reachable = 0;
    std::vector<std::string> wrong;
    // About one tick in a thousand meets a change inside it (seen without the fix: 2 to 7 of
    // 2,000), so ten thousand make a wrong line all but certain where one can be written.
    // Their lines are kept off the test's own output.
    StandardError::of([&] {
        waitUntil(
            60s,
            [&] {
                log.clear();
                if (tick() > 0) {
                    ++reachable;
                } else if (++failed, log.lines() != std::vector<std::string>{"No Connection"}) {
                    wrong.push_back(log.text());
                }
                return failed >= 10000 && reachable >= 1000;
            },
            0ms);
    });
    EXPECT_GE(failed, 100) << "the link was never seen down";
    EXPECT_GE(reachable, 100) << "the link was never seen up";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << failed
                               << " ticks scored -1 said otherwise, first: " << wrong.front();
}

TEST_F(Reachability, PointToPointInterfaceIsTransient) {
    ASSERT_TRUE(
        sh("ip tuntap add dev ptp0 mode tun && ip addr add 10.78.0.1 peer 10.78.0.2 dev ptp0 && "
           "ip link set ptp0 up"));
    // Nothing attached to the tunnel: up, no carrier, point-to-point.
    EXPECT_EQ(ReachabilityFlags::read("10.78.0.2"), C | T);
    runner->host = "10.78.0.2";
    EXPECT_EQ(tick(), -1);
    // A program attached to it gives it carrier: a usable point-to-point route.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "ptp0", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(fd, TUNSETIFF, &request), 0);
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read("10.78.0.2") == (R | T); });
    EXPECT_EQ(ReachabilityFlags::read("10.78.0.2"), R | T);
    EXPECT_EQ(tick(), 1);
    close(fd);
    ASSERT_TRUE(sh("ip tuntap del dev ptp0 mode tun"));
}

TEST_F(Reachability, CellularModemCountsWhenAllowed) {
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

TEST_F(Reachability, NamesThatCannotBeUsed) {
    // No target can be made: the probe logs the missing text.
    for (const std::string& name : {std::string(""), std::string("bad\0name", 8)}) {
        EXPECT_FALSE(ReachabilityMonitor::reachabilityWithHostName(name)) << name;
        runner->host = name;
        log.clear();
        EXPECT_EQ(tick(), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"(null)"});
    }
    // A target, but no reading: no resolver in this namespace, or not an IPv4 address.
    for (const char* name : {"no-such-host.invalid", "a b", "::1", "999.1.1.1", "127.0.0.1 "}) {
        EXPECT_FALSE(ReachabilityFlags::read(name).has_value()) << name;
        runner->host = name;
        log.clear();
        EXPECT_EQ(tick(), -1) << name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"}) << name;
    }
}

TEST_F(Reachability, TicksSendNothing) {
    unsigned before = txPackets("lo");
    runner->reachabilityPressed(nullptr);
    for (int i = 0; i < 20; ++i) {
        timers->fire();
    }
    EXPECT_EQ(runner->successes(), 5);
    EXPECT_EQ(txPackets("lo"), before);
}

TEST_F(Reachability, EachFaultIsRecordedWithItsClassAndTheRoutesLink) {
    struct Case {
        const char* name;
        std::string host;
        const char* setup;
        const char* teardown;
        std::optional<FailureClass> failure;
        std::string interface; // empty: none known
    };
    const Case cases[] = {
        {"loopback up", "127.0.0.1", "true", "true", std::nullopt, "lo"},
        {"lo down", "127.0.0.1", "ip link set lo down", "ip link set lo up", FailureClass::LinkDown,
         "lo"},
        {"no route", "10.55.0.1", "true", "true", FailureClass::NoRoute, ""},
        {"unresolvable name", "no-such-host.invalid", "true", "true", FailureClass::Dns, ""},
        {"route's link without carrier", "10.83.0.9",
         "ip link add ok0 type veth peer name ok1 && ip addr add 10.84.0.1/24 dev ok0 && "
         "ip link set ok0 up && ip link set ok1 up && "
         "ip link add rt0 type veth peer name rt1 && ip link set rt0 up && "
         "ip route add 10.83.0.9/32 dev rt0 src 10.84.0.1",
         "ip link del ok0 && ip link del rt0", FailureClass::LinkDown, "rt0"},
        {"tun without a program", "10.85.0.2",
         "ip tuntap add dev ptp1 mode tun && ip addr add 10.85.0.1 peer 10.85.0.2 dev ptp1 && "
         "ip link set ptp1 up",
         "ip tuntap del dev ptp1 mode tun", FailureClass::LinkDown, "ptp1"},
    };
    runner->reachabilityPressed(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sh(c.setup));
        runner->host = c.host;
        timers->fire();
        EXPECT_TRUE(sh(c.teardown));
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.mode, "reachability");
        EXPECT_EQ(record.outcome.failure, c.failure);
        EXPECT_EQ(record.outcome.interface.value_or(""), c.interface);
        EXPECT_EQ(record.outcome.phases.size(), 1u);
        EXPECT_EQ(record.outcome.phases.empty() ? "" : record.outcome.phases[0].first, "route");
    }
    // A modem's route when cellular is not allowed.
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

namespace {

// A veth link with an address, both ends up and the link with carrier; deleted at the end of
// the scope.
std::unique_ptr<Undo> vethLink(const std::string& name, const std::string& address) {
    Command::run({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"});
    auto undo = std::make_unique<Undo>(std::vector<std::string>{"ip", "link", "del", name});
    Command::run({"ip", "addr", "add", address, "dev", name});
    Command::run({"ip", "link", "set", name, "up"});
    Command::run({"ip", "link", "set", name + "p", "up"});
    return undo;
}

// The test host of the watched-link tests, routed over wa0 (10.61.0.1) or wb0 (10.62.0.1).
const std::string watchedHost = "10.9.9.9";

// An HTTP probe that scores +1 at once, so that a tick is its link line and little more.
ProbeTable instantHttp() {
    return {{ViewController::TestModeHttpGet,
             [](const std::string&, const PollFunction&) { return ProbeOutcome::success(); }}};
}

} // namespace

// The link line of HTTP ticks, read through the subscription to route changes: the route moved
// from one link to another is said on the next tick, as when every tick read it, and the ticks
// in between read nothing from the kernel.
TEST_F(Reachability, HttpTicksSayTheLinkChangedWithinATick) {
    auto a = vethLink("wa0", "10.61.0.1/24");
    auto b = vethLink("wb0", "10.62.0.1/24");
    Command::run({"ip", "route", "add", watchedHost + "/32", "dev", "wa0", "src", "10.61.0.1"});
    waitUntil(linkSettles, [&] { return ReachabilityFlags::read(watchedHost) == R; });
    auto view = std::make_shared<RecordingView>();
    auto routes = std::make_shared<KernelRouteSource>();
    auto http = std::make_shared<HostRunner>(timers, instantHttp(), routes);
    http->setView(view);
    http->host = watchedHost;
    http->httpGetPressed(nullptr);
    ASSERT_TRUE(routes->watchedRoute().subscribed());
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via wa0 from 10.61.0.1");
    EXPECT_EQ(view->statuses.back().linkChange, "");
    uint64_t readings = routes->watchedRoute().readings();
    for (int i = 0; i < 20; ++i) {
        timers->fire();
    }
    EXPECT_EQ(routes->watchedRoute().readings(), readings) << "ticks over an unchanged route";
    EXPECT_EQ(view->statuses.back().link, "via wa0 from 10.61.0.1");

    Command::run({"ip", "route", "replace", watchedHost + "/32", "dev", "wb0", "src", "10.62.0.1"});
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via wb0 from 10.62.0.1");
    EXPECT_TRUE(std::regex_match(view->statuses.back().linkChange,
                                 std::regex("link changed: wa0 \u2192 wb0 at "
                                            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << view->statuses.back().linkChange;
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 1);

    // A mode started again reads the route afresh, and so does a tick for another host.
    http->httpGetPressed(nullptr);
    timers->fire();
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 2);
    http->host = "127.0.0.1";
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "via lo from 127.0.0.1");
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 3);
    // A name may resolve elsewhere without the kernel saying so: read on every tick.
    http->host = "no-such-host.invalid";
    timers->fire();
    timers->fire();
    EXPECT_EQ(view->statuses.back().link, "no route to the host");
    EXPECT_EQ(routes->watchedRoute().readings(), readings + 5);
}

// Each kind of change the kernel makes to the route to the host, or to the link under it, is in
// the watched reading once the kernel has made it; nothing else makes a reading. Changes made
// within the command that makes them are in the very next reading; a carrier change the kernel
// applies a moment later, and it is in the watched reading within a tick of the kernel's own.
TEST_F(Reachability, WatchedRouteIsReadAgainOnEveryKindOfChangeAndOnlyThen) {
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
TEST_F(Reachability, WatchedRouteWithoutSubscriptionReadsEveryTime) {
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

// A reading that fails for a reason of its own says why, with its errno's words, and is never
// taken for a missing route; the routes the kernel refuses to use are missing routes.
TEST_F(Reachability, AReadingThatFailsSaysWhyAndIsNoMissingRoute) {
    ReachabilityFlags::Route route;
    std::optional<std::pair<FailureClass, std::string>> failure;
    runner->host = "127.0.0.1";
    runner->reachabilityPressed(nullptr);
    {
        // No descriptor left: the routing socket cannot be opened.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        struct Restore {
            rlimit files;
            ~Restore() { setrlimit(RLIMIT_NOFILE, &files); }
        } restore{files};
        rlimit none = files;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        route = ReachabilityFlags::readRoute("127.0.0.1");
        auto monitor = ReachabilityMonitor::reachabilityWithHostName("127.0.0.1");
        monitor->currentReachabilityStatus();
        failure = monitor->lastFailure();
        timers->fire();
    }
    EXPECT_FALSE(route.flags);
    EXPECT_EQ(route.failure, FailureClass::Other);
    EXPECT_EQ(route.error, "Cannot open a routing socket: Too many open files");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, FailureClass::Other);
    EXPECT_EQ(failure->second, route.error);
    const TickRecord& record = runner->statistics().recent().back();
    EXPECT_EQ(record.outcome.failure, FailureClass::Other);
    EXPECT_EQ(record.outcome.detail, route.error);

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
