// The reachability probe on the runner, inside a network namespace of the test's own
// (scripts/netns-run), where the test may change interfaces freely: loopback, veth, tun and a
// modem, a route whose link differs from the source address's, each fault's record, a link
// flapping as fast as the kernel lets it while the probe ticks, and a reading that fails.
#include "LogCapture.h"
#include "NetnsLinks.h"
#include "RunnerRig.h"
#include "StandardError.h"
#include "WaitUntil.h"
#include "model/ProbeModes.h"
#include "net/ReachabilityFlags.h"
#include "net/ReachabilityMonitor.h"
#include "probes/ReachabilityProbe.h"

#include <atomic>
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

// The probe on the runner, whose test host the test chooses.
class Reachability : public ::testing::Test {
  protected:
    RunnerRig rig{{{ProbeModes::reachability,
                    [](const std::string& host, const PollFunction&) {
                        return ReachabilityProbe::probe(host);
                    }}},
                  NETCHECK_TEST_HOST};
    std::shared_ptr<ManualTimerScheduler> timers = rig.timers;
    TestRunner* runner = &rig.runner;
    LogCapture log;
    // The runner reads no route of its own: the link a record names is the probe's reading.
    void SetUp() override { rig.routes->fixed.reset(); }
    int tick() {
        int before = runner->successes();
        runner->probe(ProbeModes::reachability);
        return runner->successes() - before;
    }
};

} // namespace

TEST_F(Reachability, LoopbackUpIsReachableAndLogsNothing) {
    EXPECT_EQ(ReachabilityFlags::read("127.0.0.1"), R);
    auto monitor = ReachabilityMonitor::reachabilityWithHostName(rig.host);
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
    rig.host = "10.55.0.1";
    EXPECT_EQ(tick(), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"});
}

TEST_F(Reachability, InterfaceWithoutCarrierNeedsAConnection) {
    ASSERT_TRUE(sh("ip link add nc0 type veth peer name nc1 && ip addr add 10.77.0.1/24 dev nc0 && "
                   "ip link set nc0 up"));
    EXPECT_EQ(ReachabilityFlags::read("10.77.0.2"), C);
    rig.host = "10.77.0.2";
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
    rig.host = "10.82.0.9";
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
    rig.host = "10.87.0.2";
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
    rig.host = "10.78.0.2";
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

TEST_F(Reachability, NamesThatCannotBeUsed) {
    // No target can be made: the probe logs the missing text.
    for (const std::string& name : {std::string(""), std::string("bad\0name", 8)}) {
        EXPECT_FALSE(ReachabilityMonitor::reachabilityWithHostName(name)) << name;
        rig.host = name;
        log.clear();
        EXPECT_EQ(tick(), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"(null)"});
    }
    // A target, but no reading: no resolver in this namespace, or not an IPv4 address.
    for (const char* name : {"no-such-host.invalid", "a b", "::1", "999.1.1.1", "127.0.0.1 "}) {
        EXPECT_FALSE(ReachabilityFlags::read(name).has_value()) << name;
        rig.host = name;
        log.clear();
        EXPECT_EQ(tick(), -1) << name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"No Connection"}) << name;
    }
}

TEST_F(Reachability, TicksSendNothing) {
    unsigned before = txPackets("lo");
    runner->startTimerForTestMode(ProbeModes::reachability);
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
    runner->startTimerForTestMode(ProbeModes::reachability);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sh(c.setup));
        rig.host = c.host;
        timers->fire();
        EXPECT_TRUE(sh(c.teardown));
        const TickRecord& record = runner->statistics().recent().back();
        EXPECT_EQ(record.mode, "reachability");
        EXPECT_EQ(record.outcome.failure, c.failure);
        EXPECT_EQ(record.outcome.interface.value_or(""), c.interface);
        EXPECT_EQ(record.outcome.phases.size(), 1u);
        EXPECT_EQ(record.outcome.phases.empty() ? "" : record.outcome.phases[0].first, "route");
    }
}

// A reading that fails for a reason of its own says why, with its errno's words, and is never
// taken for a missing route; the routes the kernel refuses to use are missing routes.
TEST_F(Reachability, AReadingThatFailsSaysWhyAndIsNoMissingRoute) {
    ReachabilityFlags::Route route;
    std::optional<std::pair<FailureClass, std::string>> failure;
    rig.host = "127.0.0.1";
    runner->startTimerForTestMode(ProbeModes::reachability);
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
}
