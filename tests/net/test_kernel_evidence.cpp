// What the kernel says below TCP, read from real namespaces of the test's own (Topology): the
// error queue of a connect that a firewall rejects, the neighbour entry of a next hop nobody
// answers for, a link without carrier, and the path hop by hop under each fault; and what a
// flood of forged ICMP errors, tables that change during the walk, a routing loop and a path
// too long do to them.
#include "ProcessMemory.h"
#include "TestHttpServer.h"
#include "Topology.h"
#include "WaitUntil.h"
#include "base/Deadline.h"
#include "net/ConnectEvidence.h"
#include "net/ErrorQueue.h"
#include "net/NextHop.h"
#include "net/PathTracer.h"
#include "net/RouteSocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <linux/rtnetlink.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using End = PathTracer::End;
using Fault = Topology::Fault;

namespace {

in_addr addressOf(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address;
}

std::string textOf(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A TCP connect with the error queue on, waited for at most limit; what the queue held and
// the socket's errno (0 while it is still connecting).
struct Connect {
    std::optional<ErrorQueue::Entry> entry;
    int error = 0;
};

Connect connectTo(const std::string& host, int port, std::chrono::milliseconds limit) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(ErrorQueue::enable(socket.get()));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = addressOf(host);
    connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    pollfd ready{socket.get(), POLLOUT, 0};
    poll(&ready, 1, static_cast<int>(limit.count()));
    Connect result;
    socklen_t length = sizeof result.error;
    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &result.error, &length);
    if (auto packet = ErrorQueue::packetOf(socket.get(), peer, true)) {
        result.entry = ErrorQueue::read(socket.get(), *packet);
    }
    return result;
}

std::string describe(const PathTracer::Path& path) {
    std::ostringstream out;
    out << "end " << static_cast<int>(path.end);
    for (const auto& hop : path.hops) {
        out << " | " << hop.ttl << " " << (hop.address ? textOf(*hop.address) : "*") << " "
            << hop.answered << "/" << hop.sent;
    }
    out << " | large " << path.largeAnswered << "/" << path.largeSent << " small "
        << path.smallAnswered << "/" << path.smallSent;
    return out.str();
}

// Sends ICMP errors that claim to come from a router and quote a packet to host: each one
// a raw IPv4 packet to this device's own address, as a local program with CAP_NET_RAW can.
class IcmpForger {
  public:
    IcmpForger() : socket_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {}
    bool valid() const { return socket_.valid(); }

    // type/code from sender, quoting protocol from this device's localPort to host:hostPort.
    void send(const std::string& sender, uint8_t type, uint8_t code, uint8_t protocol,
              const std::string& host, uint16_t localPort, uint16_t hostPort) {
        unsigned char packet[20 + 8 + 20 + 8] = {};
        auto put16 = [&](size_t at, uint16_t value) {
            packet[at] = static_cast<unsigned char>(value >> 8);
            packet[at + 1] = static_cast<unsigned char>(value);
        };
        auto putAddress = [&](size_t at, const std::string& text) {
            in_addr address = addressOf(text);
            std::memcpy(packet + at, &address, 4);
        };
        // The outer header: the kernel fills in the checksum (and an id of 0).
        packet[0] = 0x45;
        put16(2, sizeof packet);
        packet[8] = 64;
        packet[9] = IPPROTO_ICMP;
        putAddress(12, sender);
        putAddress(16, Topology::device());
        // The ICMP message and the header it quotes.
        packet[20] = type;
        packet[21] = code;
        unsigned char* quoted = packet + 28;
        quoted[0] = 0x45;
        quoted[2] = 0;
        quoted[3] = 60;
        quoted[8] = 1;
        quoted[9] = protocol;
        putAddress(28 + 12, Topology::device());
        putAddress(28 + 16, host);
        put16(48, localPort);
        put16(50, hostPort);
        put16(52, 8);
        uint32_t sum = 0;
        for (size_t i = 20; i < sizeof packet; i += 2) {
            sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
        }
        while (sum >> 16) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        put16(22, static_cast<uint16_t>(~sum));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = addressOf(Topology::device());
        sendto(socket_.get(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }

  private:
    FileDescriptor socket_;
};

// The local ports of this process's UDP sockets connected to host, from /proc/net/udp.
std::vector<uint16_t> udpPortsTo(const std::string& host) {
    char wanted[9];
    std::snprintf(wanted, sizeof wanted, "%08X", addressOf(host).s_addr);
    std::vector<uint16_t> ports;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote;
        fields >> slot >> local >> remote;
        if (remote.size() == 13 && remote.substr(0, 8) == wanted) {
            ports.push_back(static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
        }
    }
    return ports;
}

// A TCP connect from localPort to host:port with ConnectEvidence watching it, and when it
// connects, request sent and an answer waited for; judged at limit as the probes judge a
// timeout: at the connect, or once connected.
struct Watched {
    bool connected = false;
    std::optional<FailureFinding> finding;
    int secondsMade = 0;
    int secondsAnswered = 0;
    double seconds = 0;
};

Watched watchedConnect(const std::string& host, int port, uint16_t localPort, double limit,
                       const std::string& request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n") {
    auto start = std::chrono::steady_clock::now();
    Deadline deadline = Deadline::after(limit);
    ConnectEvidence evidence(limit);
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(localPort);
    EXPECT_EQ(bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = addressOf(host);
    evidence.prepare(socket.get());
    PollFunction wait = evidence.watch(socket.get(), peer, ::poll);
    connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    Watched result;
    if (deadline.waitFor(socket.get(), POLLOUT, wait) == Deadline::Wait::Ready) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        result.connected = error == 0;
    }
    std::string_view stage = "connect";
    if (result.connected) {
        send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
        deadline.waitFor(socket.get(), POLLIN, wait);
        stage = "answer";
    }
    result.finding = evidence.judge(FailureClass::Timeout, stage);
    result.secondsMade = evidence.secondsMade();
    result.secondsAnswered = evidence.secondsAnswered();
    result.seconds = secondsSince(start);
    return result;
}

// nft rules in the forward hook of a namespace's own table, until the change ends.
std::unique_ptr<NamespaceChange> forwardRules(const std::string& name,
                                              const std::vector<std::string>& rules) {
    std::string exec = "ip netns exec " + name + " nft ";
    std::vector<std::string> apply = {
        exec + "add table inet netcheck_test",
        exec + "add chain inet netcheck_test forward '{ type filter hook forward priority 0; }'"};
    for (const std::string& rule : rules) {
        apply.push_back(exec + "add rule inet netcheck_test forward " + rule);
    }
    return std::make_unique<NamespaceChange>(
        apply, std::vector<std::string>{exec + "delete table inet netcheck_test"});
}

} // namespace

// A firewall's rejection reaches the connect's error queue with its sender: the host itself,
// or the router between; a refusal and a silence leave the queue empty.
TEST(ErrorQueue, NamesWhoRejectedTheConnect) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        std::string host;
        int port;
        int error;
        std::optional<std::string> offender; // missing: nothing queued
    };
    const std::vector<Case> cases = {
        {"rejected at the server", Fault::RejectAtServer, topology.server(), 80, EHOSTUNREACH,
         topology.server()},
        {"rejected at the router", Fault::RejectAtRouter, topology.server(), 9567, EHOSTUNREACH,
         Topology::router(1)},
        {"nothing listening", std::nullopt, topology.server(), 81, ECONNREFUSED, std::nullopt},
        // The router asks for a host nobody has for seconds before it says so.
        {"unanswered", std::nullopt, "10.77.1.77", 80, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NamespaceChange> change;
        if (c.fault) {
            change = topology.fault(*c.fault);
        }
        auto result = connectTo(c.host, c.port, c.error == 0 ? 300ms : 1000ms);
        EXPECT_EQ(result.error, c.error) << std::strerror(result.error);
        ASSERT_EQ(result.entry.has_value(), c.offender.has_value());
        if (result.entry) {
            EXPECT_TRUE(result.entry->icmp);
            EXPECT_EQ(result.entry->type, ICMP_DEST_UNREACH);
            EXPECT_EQ(result.entry->code, ICMP_PKT_FILTERED);
            EXPECT_EQ(textOf(result.entry->offender), *c.offender);
        }
    }
}

// Of a message, only one about the socket's own packet counts: where it went (address and
// port) and, for TCP, the ports of the header it quotes.
TEST(ErrorQueue, TakesOnlyEntriesAboutItsOwnPacket) {
    ErrorQueue::Packet own{addressOf("10.77.1.2"), htons(80), htons(40000), true,
                           addressOf("10.77.0.1")};
    struct Case {
        const char* name;
        std::string destination;
        uint16_t destinationPort;
        uint16_t quotedSource;
        uint16_t quotedDestination;
        uint8_t origin;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"its own", "10.77.1.2", 80, 40000, 80, SO_EE_ORIGIN_ICMP, true},
        {"another host", "10.77.1.3", 80, 40000, 80, SO_EE_ORIGIN_ICMP, false},
        {"another port", "10.77.1.2", 81, 40000, 81, SO_EE_ORIGIN_ICMP, false},
        {"another connection's header", "10.77.1.2", 80, 40001, 80, SO_EE_ORIGIN_ICMP, false},
        {"a header that names another port", "10.77.1.2", 80, 40000, 443, SO_EE_ORIGIN_ICMP, false},
        {"a time stamp, not an error", "10.77.1.2", 80, 40000, 80, SO_EE_ORIGIN_TIMESTAMPING,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr = addressOf(c.destination);
        destination.sin_port = htons(c.destinationPort);
        uint16_t quoted[2] = {htons(c.quotedSource), htons(c.quotedDestination)};
        iovec data{quoted, sizeof quoted};
        alignas(
            cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))] = {};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* head = CMSG_FIRSTHDR(&message);
        head->cmsg_level = IPPROTO_IP;
        head->cmsg_type = IP_RECVERR;
        head->cmsg_len = CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in));
        sock_extended_err error{};
        error.ee_errno = EHOSTUNREACH;
        error.ee_origin = c.origin;
        error.ee_type = ICMP_DEST_UNREACH;
        error.ee_code = ICMP_PKT_FILTERED;
        sockaddr_in offender{};
        offender.sin_family = AF_INET;
        offender.sin_addr = addressOf("10.77.0.2");
        std::memcpy(CMSG_DATA(head), &error, sizeof error);
        std::memcpy(CMSG_DATA(head) + sizeof error, &offender, sizeof offender);
        auto entry = ErrorQueue::entryIn(message, sizeof quoted, own);
        EXPECT_EQ(entry.has_value(), c.taken);
        if (entry) {
            EXPECT_EQ(textOf(entry->offender), "10.77.0.2");
            EXPECT_EQ(entry->code, ICMP_PKT_FILTERED);
        }
    }
}

// This device's own "host unreachable" (its neighbour did not answer) is told from a router's
// by who sent it; no other message counts as one.
TEST(ErrorQueue, KnowsThisDevicesOwnHostUnreachable) {
    ErrorQueue::Packet packet{addressOf("10.77.1.2"), htons(80), htons(40000), true,
                              addressOf("10.77.0.1")};
    struct Case {
        const char* name;
        bool icmp;
        uint8_t code;
        std::string offender;
        bool own;
    };
    const std::vector<Case> cases = {
        {"this device's", true, ICMP_HOST_UNREACH, "10.77.0.1", true},
        {"a router's", true, ICMP_HOST_UNREACH, "10.77.0.2", false},
        {"this device's, of another kind", true, ICMP_PKT_FILTERED, "10.77.0.1", false},
        {"the kernel's own, no ICMP", false, ICMP_HOST_UNREACH, "10.77.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorQueue::Entry entry;
        entry.icmp = c.icmp;
        entry.type = ICMP_DEST_UNREACH;
        entry.code = c.code;
        entry.offender = addressOf(c.offender);
        EXPECT_EQ(ErrorQueue::fromThisDevice(entry, packet), c.own);
    }
}

// The next hop as the kernel's tables have it: the gateway or the host itself, its link's
// carrier, and whether anyone on the link answered for it.
TEST(NextHop, SaysWhoTheRouteHandsPacketsToAndWhetherTheyAnswer) {
    struct Case {
        const char* name;
        int routers;
        std::optional<Fault> fault;
        std::string address;
        bool gateway;
        bool carrier;
        bool unanswered;
    };
    const std::vector<Case> cases = {
        {"the host on the link", 0, std::nullopt, "10.77.0.2", false, true, false},
        {"the host absent", 0, Fault::ServerAbsent, "10.77.0.2", false, true, true},
        {"through a gateway", 1, std::nullopt, "10.77.0.2", true, true, false},
        {"the gateway absent", 1, Fault::GatewayAbsent, "10.77.0.99", true, true, true},
        {"no carrier", 1, Fault::DeviceCarrierDown, "10.77.0.2", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology topology(c.routers);
        ASSERT_TRUE(topology.made());
        std::unique_ptr<NamespaceChange> change;
        if (c.fault) {
            change = topology.fault(*c.fault);
        }
        // A packet toward the host makes the kernel ask for its next hop.
        connectTo(topology.server(), 80, 200ms);
        auto reading = NextHop::read(addressOf(topology.server()));
        ASSERT_TRUE(reading);
        EXPECT_EQ(textOf(reading->address), c.address);
        EXPECT_EQ(reading->gateway, c.gateway);
        EXPECT_EQ(reading->interface, "l0a");
        EXPECT_EQ(reading->carrier, c.carrier);
        if (c.carrier) {
            EXPECT_EQ(NextHop::unanswered(reading->neighbour), c.unanswered)
                << static_cast<int>(reading->neighbour);
        }
    }
    EXPECT_FALSE(NextHop::read(addressOf("10.78.0.1"))) << "no route at all";
}

// The path under each fault: how it ends, the hops that answered, and the time it took.
TEST(PathTracer, FollowsThePathUnderEachFault) {
    struct Case {
        const char* name;
        int routers;
        std::optional<Fault> fault;
        std::vector<End> ends; // the first is what a run gives but for chance
        size_t hops;           // listed, with an address at each but the silent ones
        std::optional<std::string> ender;
        double mostSeconds;
    };
    const std::vector<Case> cases = {
        {"direct, all up", 0, std::nullopt, {End::Reached}, 1, std::nullopt, 0.1},
        {"routed, all up", 1, std::nullopt, {End::Reached}, 2, std::nullopt, 0.1},
        {"host absent", 0, Fault::ServerAbsent, {End::NoNeighbour}, 1, std::nullopt, 0.5},
        {"gateway absent", 1, Fault::GatewayAbsent, {End::NoNeighbour}, 1, std::nullopt, 0.5},
        {"router without a route",
         1,
         Fault::RouterWithoutRoute,
         {End::Unreachable},
         1,
         Topology::router(1),
         0.1},
        {"no carrier here", 1, Fault::DeviceCarrierDown, {End::LinkDown}, 0, std::nullopt, 0.1},
        {"no carrier beyond the router",
         1,
         Fault::FarCarrierDown,
         {End::Silent},
         3,
         std::nullopt,
         1.0},
        {"UDP rejected at the router",
         1,
         Fault::RejectAtRouter,
         {End::Reached},
         2,
         std::nullopt,
         0.1},
        {"big packets dropped", 1, Fault::BigPacketsDropped, {End::Reached}, 2, std::nullopt, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology topology(c.routers);
        ASSERT_TRUE(topology.made());
        std::unique_ptr<NamespaceChange> change;
        if (c.fault) {
            change = topology.fault(*c.fault);
        }
        auto start = std::chrono::steady_clock::now();
        auto path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
        double seconds = secondsSince(start);
        SCOPED_TRACE(describe(path));
        EXPECT_EQ(path.end, c.ends.front());
        EXPECT_EQ(path.hops.size(), c.hops);
        if (c.ender) {
            EXPECT_EQ(textOf(path.ending.offender), *c.ender);
        }
        EXPECT_LT(seconds, c.mostSeconds);
        if (path.end == End::Reached) {
            EXPECT_EQ(textOf(*path.hops.back().address), topology.server());
            EXPECT_TRUE(path.hops.back().host);
            for (size_t i = 0; i + 1 < path.hops.size(); ++i) {
                EXPECT_EQ(textOf(*path.hops[i].address), Topology::router(static_cast<int>(i) + 1));
            }
            bool big = c.fault == Fault::BigPacketsDropped;
            EXPECT_EQ(path.blackHole(), big);
            EXPECT_FALSE(path.lossFrom());
        }
        if (c.fault == Fault::FarCarrierDown) {
            EXPECT_EQ(textOf(*path.hops[0].address), Topology::router(1));
            EXPECT_EQ(path.hops[1].answered, 0);
        }
    }
}

// Loss on the server's link only: the router answers every probe, loss begins at the host. A
// run may by chance lose nothing (about one in seventy), so it is walked up to three times.
TEST(PathTracer, SaysWhereLossBegins) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    auto change = topology.fault(Fault::Loss);
    PathTracer::Path path;
    for (int run = 0; run < 3 && !path.lossFrom(); ++run) {
        path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
        ASSERT_EQ(path.end, End::Reached) << describe(path);
    }
    ASSERT_TRUE(path.lossFrom()) << describe(path);
    EXPECT_EQ(*path.lossFrom(), 1u) << describe(path);
    EXPECT_EQ(path.hops[0].answered, path.hops[0].sent) << describe(path);
    EXPECT_FALSE(path.blackHole());
}

// Linux answers a peer 6 ICMP errors at once and then one a second: with that limit on in the
// router and the server, as on any host, a walk right after another is answered alike.
TEST(PathTracer, ASecondWalkRightAfterTheFirstSeesNoLoss) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    std::vector<std::string> limit, none;
    for (const std::string& name : {topology.routerNamespace(1), topology.serverNamespace()}) {
        limit.push_back("ip netns exec " + name + " sysctl -qw net.ipv4.icmp_ratelimit=1000");
        none.push_back("ip netns exec " + name + " sysctl -qw net.ipv4.icmp_ratelimit=0");
    }
    NamespaceChange limited(limit, none);
    for (int walk = 0; walk < 2; ++walk) {
        SCOPED_TRACE(walk == 0 ? "first walk" : "second walk");
        auto path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
        EXPECT_EQ(path.end, End::Reached) << describe(path);
        EXPECT_FALSE(path.lossFrom()) << describe(path);
        EXPECT_FALSE(path.blackHole()) << describe(path);
    }
}

// A routing loop ends the walk where a router answers a second time; a path longer than the
// limit ends at the limit; both in bounded time.
TEST(PathTracer, EndsAtALoopAndAtTheLimit) {
    {
        SCOPED_TRACE("loop");
        Topology topology(1);
        ASSERT_TRUE(topology.made());
        auto change = topology.loop();
        auto start = std::chrono::steady_clock::now();
        auto path = PathTracer::trace(addressOf(Topology::loopHost()), PathTracer::Limits{});
        EXPECT_EQ(path.end, End::Loop) << describe(path);
        EXPECT_LE(path.hops.size(), 4u) << describe(path);
        EXPECT_LT(secondsSince(start), 0.2);
    }
    {
        SCOPED_TRACE("31 routers");
        Topology topology(31);
        ASSERT_TRUE(topology.made());
        auto start = std::chrono::steady_clock::now();
        auto path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
        EXPECT_EQ(path.end, End::TooFar) << describe(path);
        EXPECT_EQ(path.hops.size(), 30u);
        for (size_t i = 0; i < path.hops.size(); ++i) {
            ASSERT_TRUE(path.hops[i].address) << i;
            EXPECT_EQ(textOf(*path.hops[i].address), Topology::router(static_cast<int>(i) + 1));
        }
        EXPECT_LT(secondsSince(start), PathTracer::Limits{}.seconds + 0.1);
    }
}

// A local program floods every probe's socket with forged errors that quote it, while the
// path beyond the router is silent and the probes wait: each walk still ends within its
// limit, memory stays where it was, and errors that quote another connection change nothing.
TEST(PathTracer, AFloodOfForgedErrorsIsBounded) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    auto silent = topology.fault(Fault::FarCarrierDown);
    ASSERT_TRUE(IcmpForger().valid());
    // The flood comes from a program of its own, as it would, so that this process's memory is
    // the walk's alone; what it is told and how far it got are shared.
    struct Shared {
        std::atomic<bool> done{false};
        std::atomic<bool> quoteOwn{false};
        std::atomic<long> forged{0};
    };
    void* mapped =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* shared = new (mapped) Shared;
    std::atomic<bool>& quoteOwn = shared->quoteOwn;
    std::atomic<long>& forged = shared->forged;
    pid_t flood = fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        IcmpForger forger;
        while (!shared->done) {
            std::vector<uint16_t> ports = udpPortsTo(topology.server());
            if (!quoteOwn) {
                ports = {1, 2, 3}; // no probe of this process has these
            }
            for (int i = 0; i < 20; ++i) {
                for (uint16_t port : ports) {
                    for (uint16_t hostPort = 33434; hostPort < 33434 + 12; ++hostPort) {
                        forger.send("10.77.5.5", ICMP_DEST_UNREACH, ICMP_PKT_FILTERED, IPPROTO_UDP,
                                    topology.server(), port, hostPort);
                        ++forged;
                    }
                }
            }
        }
        _exit(0);
    }
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "quoting the probes" : "quoting another connection");
        quoteOwn = own;
        long from = forged;
        int believed = 0;
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
            EXPECT_LT(secondsSince(start), PathTracer::Limits{}.seconds + 0.2);
            if (own) {
                // Forged errors that quote the probe's own packet are the kernel's evidence
                // too; only their sender tells them apart.
                EXPECT_TRUE(path.end == End::Silent || path.end == End::Prohibited)
                    << describe(path);
                believed += path.end == End::Prohibited ? 1 : 0;
            } else {
                EXPECT_EQ(path.end, End::Silent) << describe(path);
            }
        }
        if (own) {
            EXPECT_GT(believed, 0) << "the flood never reached a probe";
        } else {
            EXPECT_GT(forged - from, 10000);
        }
    }
    shared->done = true;
    int status = 0;
    waitpid(flood, &status, 0);
    munmap(mapped, sizeof(Shared));
    EXPECT_LT(ProcessMemory::peakKiB() - before, 4096) << "KiB more at the peak";
}

// Routes and neighbour entries replaced and flushed as fast as ip can while the path is
// walked: every walk ends within its limit with one of the ends such changes can give.
TEST(PathTracer, TablesChangingDuringTheWalk) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    std::atomic<bool> done{false};
    std::thread changes([&] {
        while (!done) {
            NamespaceChange::shell("ip neigh flush dev l0a; ip route replace default via "
                                   "10.77.0.99; ip route replace default via 10.77.0.2; ip -n " +
                                   topology.routerNamespace(1) + " neigh flush dev l1a");
        }
    });
    for (int run = 0; run < 20; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto path = PathTracer::trace(addressOf(topology.server()), PathTracer::Limits{});
        EXPECT_LT(secondsSince(start), PathTracer::Limits{}.seconds + 0.2);
        EXPECT_TRUE(path.end == End::Reached || path.end == End::NoNeighbour ||
                    path.end == End::Silent || path.end == End::NoRoute)
            << describe(path);
    }
    done = true;
    changes.join();
}

// What one tick can see of a connection that got no answer in time: a connect whose own SYNs
// are lost while second attempts to the same port are answered is loss; a host that answers
// none is left a timeout; once connected, a request TCP had to send again is loss, a server
// that took it and stays silent is not; a connect answered at once makes no second attempt.
TEST(ConnectEvidence, TellsLossFromSilence) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    TestHttpServer server(topology.server(), 80, topology.serverNamespace());
    server.setBehaviour(TestHttpServer::Behaviour::Silent);
    const std::string router = topology.routerNamespace(1);
    struct Case {
        const char* name;
        std::vector<std::string> rules; // at the router
        bool connected;
        std::optional<FailureClass> finding;
        int secondsMade;
        int secondsAnswered;
    };
    const std::vector<Case> cases = {
        {"answered at once", {}, true, std::nullopt, 0, 0},
        {"its own SYNs lost", {"tcp sport 40111 drop"}, false, FailureClass::Loss, 3, 3},
        {"the host silent", {"tcp dport 80 drop"}, false, std::nullopt, 3, 0},
        {"the request lost once connected",
         {"tcp dport 80 meta length '>' 70 drop"},
         true,
         FailureClass::Loss,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NamespaceChange> change;
        if (!c.rules.empty()) {
            change = forwardRules(router, c.rules);
        }
        Watched watched = watchedConnect(topology.server(), 80, 40111, 1.0);
        EXPECT_EQ(watched.connected, c.connected);
        EXPECT_EQ(watched.finding.has_value(), c.finding.has_value());
        if (watched.finding && c.finding) {
            EXPECT_EQ(watched.finding->failure, *c.finding);
        }
        EXPECT_EQ(watched.secondsMade, c.secondsMade);
        EXPECT_EQ(watched.secondsAnswered, c.secondsAnswered);
        EXPECT_LT(watched.seconds, 1.1);
    }
}

// Forged ICMP errors about the connect (a firewall's rejection, from a router) flood the
// device while the connect waits: those quoting other ports never reach its socket, and the
// kernel drops those quoting its own ports with a sequence number it did not send. The class
// stays what the connect's own packets say, within its limit.
TEST(ConnectEvidence, ForgedErrorsChangeNothing) {
    Topology topology(1);
    ASSERT_TRUE(topology.made());
    TestHttpServer server(topology.server(), 80, topology.serverNamespace());
    auto lost = forwardRules(topology.routerNamespace(1), {"tcp sport 40112 drop"});
    IcmpForger forger;
    ASSERT_TRUE(forger.valid());
    std::atomic<bool> done{false};
    std::atomic<long> forged{0};
    std::thread flood([&] {
        while (!done) {
            for (uint16_t port : {uint16_t{40112}, uint16_t{40113}, uint16_t{1}}) {
                forger.send(Topology::router(1), ICMP_DEST_UNREACH, ICMP_PKT_FILTERED, IPPROTO_TCP,
                            topology.server(), port, 80);
                ++forged;
            }
        }
    });
    Watched watched = watchedConnect(topology.server(), 80, 40112, 1.0);
    done = true;
    flood.join();
    EXPECT_GT(forged, 1000);
    EXPECT_FALSE(watched.connected);
    ASSERT_TRUE(watched.finding);
    EXPECT_EQ(watched.finding->failure, FailureClass::Loss);
    EXPECT_LT(watched.seconds, 1.1);
}

// The readers of the kernel's answers take any bytes: short, long, lengths that lie.
TEST(RouteSocket, ReadsNoMoreThanTheAnswerHolds) {
    EXPECT_FALSE(RouteSocket::answerIn("", RTM_NEWROUTE, 1));
    EXPECT_FALSE(RouteSocket::routeIn(std::string(3, '\0')));
    std::string lying(sizeof(rtmsg) + 8, '\0');
    lying[0] = AF_INET;
    lying[sizeof(rtmsg)] = static_cast<char>(0xFF); // an attribute longer than the answer
    lying[sizeof(rtmsg) + 1] = 0x7F;
    auto route = RouteSocket::routeIn(lying);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->outputInterface, 0);
    RouteSocket kernel;
    ASSERT_TRUE(kernel.valid());
    auto loopback = kernel.route(addressOf("127.0.0.1"));
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->type, RTN_LOCAL);
}
