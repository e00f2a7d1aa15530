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
    bool data = false;  // the host answered with data: something listens on the port
    bool large = false; // sent at the large size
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
    probe.packet = {host, to.sin_port, local.sin_port, false, local.sin_addr};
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

// One distance's probes: each sent at ttl, the one in the middle large, waited for until
// every one is answered or until the wait ends.
std::vector<Probe> wave(const in_addr& host, uint16_t& port, int ttl,
                        const PathTracer::Limits& limits, double waitMs, Clock::time_point deadline,
                        const PollFunction& wait) {
    std::vector<Probe> probes;
    for (int i = 0; i < limits.probes; ++i) {
        bool large = i == limits.probes / 2;
        if (auto probe = send(host, port++, ttl, large ? limits.largeBytes : smallBytes)) {
            probe->large = large;
            probes.push_back(std::move(*probe));
        }
    }
    if (!probes.empty()) {
        auto until =
            std::min(deadline, probes.front().sent +
                                   std::chrono::microseconds(static_cast<long>(waitMs * 1000)));
        await(probes, until, wait);
    }
    return probes;
}

bool hostAnswered(const Probe& probe, const in_addr& host) {
    return probe.data ||
           (probe.entry && isPortUnreachable(*probe.entry) && same(probe.entry->offender, host));
}

// What a wave says of its distance; ending is set to a message that ends the walk (and
// unanswered when it is this device's own "nobody on the link answered"), mtu to a router's
// "fragmentation needed".
PathTracer::Hop hopOf(int ttl, const std::vector<Probe>& probes, const in_addr& host,
                      std::optional<ErrorQueue::Entry>& ending, bool& unanswered,
                      std::optional<uint32_t>& mtu) {
    PathTracer::Hop hop;
    hop.ttl = ttl;
    for (const Probe& probe : probes) {
        ++hop.sent;
        hop.largeSent += probe.large ? 1 : 0;
        if (!probe.answered) {
            continue;
        }
        ++hop.answered;
        hop.largeAnswered += probe.large ? 1 : 0;
        hop.bestMs = hop.answered == 1 ? probe.ms : std::min(hop.bestMs, probe.ms);
        hop.worstMs = std::max(hop.worstMs, probe.ms);
        if (hostAnswered(probe, host)) {
            hop.host = true;
            hop.address = host;
        } else if (probe.entry && isTooBig(*probe.entry)) {
            // Too big for the next link, said by this device or a router: not an end.
            mtu = probe.entry->info;
        } else if (probe.entry) {
            if (!hop.address) {
                hop.address = probe.entry->offender;
            }
            if (probe.entry->type != ICMP_TIME_EXCEEDED) {
                ending = probe.entry;
                unanswered = unanswered || ErrorQueue::fromThisDevice(*probe.entry, probe.packet);
            }
        }
    }
    return hop;
}

// Another reading of the same distance, taken into the first.
void merge(PathTracer::Hop& into, const PathTracer::Hop& more) {
    if (more.answered > 0) {
        into.bestMs = into.answered == 0 ? more.bestMs : std::min(into.bestMs, more.bestMs);
        into.worstMs = std::max(into.worstMs, more.worstMs);
    }
    into.sent += more.sent;
    into.answered += more.answered;
    into.largeSent += more.largeSent;
    into.largeAnswered += more.largeAnswered;
    if (more.host || !into.address) {
        into.address = more.address;
    }
    into.host = into.host || more.host;
}

} // namespace

bool PathTracer::Path::blackHole() const {
    // On a lossy link three large probes are all lost about one walk in eight: only with
    // every small one through is their loss the packets' size.
    return end == End::Reached && !mtu && largeSent > 1 && largeAnswered == 0 &&
           smallAnswered > 0 && smallAnswered == smallSent;
}

std::optional<size_t> PathTracer::Path::blackHoleFrom() const {
    if (!blackHole()) {
        return std::nullopt;
    }
    size_t from = hops.size() - 1;
    while (from > 0 && hops[from - 1].largeSent > 0 && hops[from - 1].largeAnswered == 0) {
        --from;
    }
    return from;
}

std::optional<size_t> PathTracer::Path::lossFrom() const {
    if (end != End::Reached || hops.empty()) {
        return std::nullopt;
    }
    // Large probes lost in a black hole are its sign, not loss.
    bool hole = blackHole();
    auto lost = [hole](const Hop& hop) {
        return hole ? hop.answered - hop.largeAnswered < hop.sent - hop.largeSent
                    : hop.answered < hop.sent;
    };
    if (!lost(hops.back()) && (hole || largeAnswered == largeSent)) {
        return std::nullopt;
    }
    size_t from = hops.size() - 1;
    while (from > 0 && lost(hops[from - 1])) {
        --from;
    }
    return from;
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
    // Long enough for an answer four times as slow as the slowest so far.
    auto waitMs = [&] { return std::max(limits.waveSeconds * 1000.0, 4 * worstMs); };
    for (int ttl = 1; ttl <= limits.hops && Clock::now() < deadline; ++ttl) {
        std::vector<Probe> probes = wave(host, port, ttl, limits, waitMs(), deadline, wait);
        if (probes.empty()) {
            path.end = End::Failed;
            return path;
        }
        std::optional<ErrorQueue::Entry> ending;
        bool unanswered = false;
        Hop hop = hopOf(ttl, probes, host, ending, unanswered, path.mtu);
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
            // A "host unreachable" from this device itself, or at the first hop with the
            // neighbour table still asking: nobody on the link answered for the next hop.
            path.nextHop = NextHop::read(host);
            unanswered =
                unanswered || (ttl == 1 && ending->code == ICMP_HOST_UNREACH && path.nextHop &&
                               NextHop::unanswered(path.nextHop->neighbour));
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
    // A silent distance right before the host may be the host itself with every answer lost:
    // asked again, the host's answer puts it there, a router's names the distance.
    size_t last = path.hops.size() - 1;
    if (last > 0 && path.hops[last - 1].answered == 0 && Clock::now() < deadline) {
        std::optional<ErrorQueue::Entry> ending;
        bool unanswered = false;
        Hop again =
            hopOf(path.hops[last - 1].ttl,
                  wave(host, port, path.hops[last - 1].ttl, limits, waitMs(), deadline, wait), host,
                  ending, unanswered, path.mtu);
        merge(path.hops[last - 1], again);
        if (again.host) {
            merge(path.hops[last - 1], path.hops[last]);
            path.hops.pop_back();
        }
    }
    // The host's own distance: its large probe lost while the small ones passed may be a black
    // hole; two more large ones and a small one between tell it from loss.
    Hop& reached = path.hops.back();
    path.smallSent = reached.sent - reached.largeSent;
    path.smallAnswered = reached.answered - reached.largeAnswered;
    path.largeSent = reached.largeSent;
    path.largeAnswered = reached.largeAnswered;
    if (path.largeAnswered == 0 && path.smallAnswered > 0 && !path.mtu && Clock::now() < deadline) {
        std::vector<Probe> probes;
        for (bool large : {true, false, true}) {
            if (auto probe =
                    send(host, port++, reached.ttl, large ? limits.largeBytes : smallBytes)) {
                probe->large = large;
                probes.push_back(std::move(*probe));
            }
        }
        if (!probes.empty()) {
            await(probes,
                  std::min(deadline, Clock::now() + std::chrono::microseconds(
                                                        static_cast<long>(waitMs() * 1000))),
                  wait);
        }
        for (const Probe& probe : probes) {
            if (probe.entry && isTooBig(*probe.entry)) {
                path.mtu = probe.entry->info;
            }
            int answered = probe.answered && hostAnswered(probe, host) ? 1 : 0;
            (probe.large ? path.largeSent : path.smallSent) += 1;
            (probe.large ? path.largeAnswered : path.smallAnswered) += answered;
        }
    }
    return path;
}
