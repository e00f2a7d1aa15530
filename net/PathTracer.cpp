#include "net/PathTracer.h"

#include "base/Elapsed.h"
#include "base/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/ip_icmp.h>
#include <string>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// traceroute's first port: one nobody listens on, so that the host answers "port unreachable".
constexpr uint16_t firstPort = 33434;
constexpr int smallBytes = 60;
constexpr int headerBytes = 28; // IPv4 and UDP
// The entries one probe reads in all before it counts as lost: bounds a flood.
constexpr int mostEntriesAProbe = 4 * ErrorQueue::mostRead;

struct Probe {
    FileDescriptor socket;
    ErrorQueue::Packet packet;
    Clock::time_point sent;
    bool done = false;
    bool answered = false;
    bool data = false; // the host answered with data: something listens on the port
    std::optional<ErrorQueue::Entry> entry;
    double ms = 0;
    int entriesRead = 0;
};

// Opens a probe to host:port at ttl and sends bytes; missing when it cannot be sent.
std::optional<Probe> send(const in_addr& host, uint16_t port, int ttl, int bytes) {
    Probe probe;
    probe.socket = FileDescriptor(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Don't fragment, whatever the kernel has learnt of the path's MTU.
    int discover = IP_PMTUDISC_PROBE;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = host;
    to.sin_port = htons(port);
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (!probe.socket.valid() || !ErrorQueue::enable(probe.socket.get()) ||
        setsockopt(probe.socket.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(probe.socket.get(), IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof discover) !=
            0 ||
        connect(probe.socket.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        getsockname(probe.socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        return std::nullopt;
    }
    probe.packet = {host, to.sin_port, local.sin_port, false};
    std::string payload(static_cast<size_t>(std::max(bytes - headerBytes, 0)), '\0');
    probe.sent = Clock::now();
    if (::send(probe.socket.get(), payload.data(), payload.size(), MSG_NOSIGNAL) < 0 &&
        errno != EMSGSIZE) {
        return std::nullopt;
    }
    // A local EMSGSIZE is queued like any other error and read as one.
    return probe;
}

// Reads what a probe's socket holds now.
void collect(Probe& probe) {
    if (auto entry = ErrorQueue::read(probe.socket.get(), probe.packet)) {
        probe.entry = entry;
        probe.answered = true;
    }
    probe.entriesRead += ErrorQueue::mostRead;
    char data[64];
    if (recv(probe.socket.get(), data, sizeof data, MSG_DONTWAIT) >= 0) {
        probe.data = true;
        probe.answered = true;
    }
    if (probe.answered || probe.entriesRead >= mostEntriesAProbe) {
        probe.done = true;
        probe.ms = Elapsed::millisecondsSince(probe.sent);
        probe.socket = FileDescriptor();
    }
}

// Waits until every probe is done or until the wait ends.
void await(std::vector<Probe>& probes, Clock::time_point until, const PollFunction& wait) {
    std::vector<pollfd> fds;
    std::vector<Probe*> waiting;
    for (;;) {
        fds.clear();
        waiting.clear();
        for (Probe& probe : probes) {
            if (!probe.done) {
                fds.push_back({probe.socket.get(), POLLIN, 0});
                waiting.push_back(&probe);
            }
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (fds.empty() || left <= 0) {
            return;
        }
        int ready = wait(fds.data(), fds.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                collect(*waiting[i]);
            }
        }
    }
}

bool isPortUnreachable(const ErrorQueue::Entry& entry) {
    return entry.icmp && entry.type == ICMP_DEST_UNREACH && entry.code == ICMP_PORT_UNREACH;
}

bool isProhibited(const ErrorQueue::Entry& entry) {
    return entry.icmp && entry.type == ICMP_DEST_UNREACH &&
           (entry.code == ICMP_NET_ANO || entry.code == ICMP_HOST_ANO ||
            entry.code == ICMP_PKT_FILTERED);
}

bool isTooBig(const ErrorQueue::Entry& entry) {
    return entry.error == EMSGSIZE ||
           (entry.icmp && entry.type == ICMP_DEST_UNREACH && entry.code == ICMP_FRAG_NEEDED);
}

bool same(const in_addr& a, const in_addr& b) {
    return a.s_addr == b.s_addr;
}

} // namespace

std::optional<size_t> PathTracer::Path::lossFrom() const {
    if (end != End::Reached || hops.empty()) {
        return std::nullopt;
    }
    // At the host, a lost small probe, or some of the large ones lost and not all, is loss; all
    // of the large ones lost alone is the black hole's sign.
    bool lostLater = smallAnswered < smallSent || (largeAnswered > 0 && largeAnswered < largeSent);
    if (hops.back().answered >= hops.back().sent && !lostLater) {
        return std::nullopt;
    }
    size_t from = hops.size() - 1;
    while (from > 0 && hops[from - 1].answered < hops[from - 1].sent) {
        --from;
    }
    return from;
}

bool PathTracer::Path::blackHole() const {
    return end == End::Reached && !lossFrom() && largeSent > 0 && largeAnswered == 0 && !mtu;
}

PathTracer::Path PathTracer::trace(const in_addr& host, const Limits& limits,
                                   const PollFunction& wait) {
    Path path;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(limits.seconds));
    path.nextHop = NextHop::read(host);
    if (!path.nextHop) {
        path.end = End::NoRoute;
        return path;
    }
    if (!path.nextHop->carrier) {
        path.end = End::LinkDown;
        return path;
    }
    uint16_t port = firstPort;
    double worstMs = 0;
    int silentInARow = 0;
    path.end = End::TooFar;
    for (int ttl = 1; ttl <= limits.hops && Clock::now() < deadline; ++ttl) {
        std::vector<Probe> probes;
        for (int i = 0; i < limits.probes; ++i) {
            if (auto probe = send(host, port++, ttl, smallBytes)) {
                probes.push_back(std::move(*probe));
            }
        }
        if (probes.empty()) {
            path.end = End::Failed;
            return path;
        }
        // Long enough for an answer four times as slow as the slowest so far.
        double waitMs = std::max(limits.waveSeconds * 1000.0, 4 * worstMs);
        auto until =
            std::min(deadline, probes.front().sent +
                                   std::chrono::microseconds(static_cast<long>(waitMs * 1000)));
        await(probes, until, wait);
        Hop hop;
        hop.ttl = ttl;
        hop.sent = static_cast<int>(probes.size());
        std::optional<ErrorQueue::Entry> ending;
        for (const Probe& probe : probes) {
            if (!probe.answered) {
                continue;
            }
            ++hop.answered;
            hop.bestMs = hop.answered == 1 ? probe.ms : std::min(hop.bestMs, probe.ms);
            hop.worstMs = std::max(hop.worstMs, probe.ms);
            if (probe.data || (probe.entry && isPortUnreachable(*probe.entry) &&
                               same(probe.entry->offender, host))) {
                hop.host = true;
                hop.address = host;
            } else if (probe.entry) {
                if (!hop.address) {
                    hop.address = probe.entry->offender;
                }
                if (probe.entry->type != ICMP_TIME_EXCEEDED) {
                    ending = probe.entry;
                }
            }
        }
        worstMs = std::max(worstMs, hop.worstMs);
        if (hop.answered == 0) {
            ++silentInARow;
        } else {
            silentInARow = 0;
        }
        bool loop = !hop.host && hop.address &&
                    std::any_of(path.hops.begin(), path.hops.end(), [&](const Hop& earlier) {
                        return earlier.address && same(*earlier.address, *hop.address);
                    });
        path.hops.push_back(hop);
        if (hop.host) {
            path.end = End::Reached;
            break;
        }
        if (ending) {
            path.ending = *ending;
            // A "host unreachable" at the first hop with the neighbour table still asking is
            // this device's own: nobody on the link answered for the next hop.
            path.nextHop = NextHop::read(host);
            bool unanswered = ttl == 1 && ending->code == ICMP_HOST_UNREACH && path.nextHop &&
                              NextHop::unanswered(path.nextHop->neighbour);
            path.end = unanswered              ? End::NoNeighbour
                       : isProhibited(*ending) ? End::Prohibited
                                               : End::Unreachable;
            break;
        }
        if (loop) {
            path.end = End::Loop;
            break;
        }
        if (hop.answered == 0 && ttl == 1) {
            // Nothing came back from the first hop: ask the neighbour table why.
            path.nextHop = NextHop::read(host);
            if (path.nextHop && NextHop::unanswered(path.nextHop->neighbour)) {
                path.end = End::NoNeighbour;
                break;
            }
            if (path.nextHop && !path.nextHop->carrier) {
                path.end = End::LinkDown;
                break;
            }
        }
        if (silentInARow >= 2) {
            path.end = End::Silent;
            break;
        }
    }
    if (path.end != End::Reached) {
        return path;
    }
    // Large, small, large: under the host's ICMP rate limit the first answer is a large one's.
    std::vector<Probe> probes;
    std::vector<bool> large;
    for (bool big : {true, false, true}) {
        if (auto probe = send(host, port++, 64, big ? limits.largeBytes : smallBytes)) {
            probes.push_back(std::move(*probe));
            large.push_back(big);
        }
    }
    if (!probes.empty()) {
        double waitMs = std::max(limits.waveSeconds * 1000.0, 4 * worstMs);
        await(probes,
              std::min(deadline,
                       Clock::now() + std::chrono::microseconds(static_cast<long>(waitMs * 1000))),
              wait);
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        const Probe& probe = probes[i];
        bool passed = probe.data || (probe.entry && isPortUnreachable(*probe.entry));
        if (probe.entry && isTooBig(*probe.entry)) {
            path.mtu = probe.entry->info;
        }
        if (large[i]) {
            ++path.largeSent;
            path.largeAnswered += passed ? 1 : 0;
        } else {
            ++path.smallSent;
            path.smallAnswered += passed ? 1 : 0;
        }
    }
    return path;
}
