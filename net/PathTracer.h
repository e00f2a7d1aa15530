#pragma once

#include "base/PollFunction.h"
#include "net/ErrorQueue.h"
#include "net/NextHop.h"

#include <netinet/in.h>
#include <optional>
#include <vector>

// The path to a host hop by hop, as tracepath finds it and without privileges: UDP probes to
// a high port of the host with a growing TTL, each router's "time exceeded" and the host's
// "port unreachable" read from each probe's own error queue. Three probes a distance, sent
// together, the middle one large and not to be fragmented; the next distance once they are
// answered or their wait is over. A large probe lost where the small ones pass is asked again
// at the host (two more, a small one between), to tell packets too big to pass from loss.
//
// Linux answers a peer at most 6 ICMP errors at once and one a second after (icmp_ratelimit):
// a walk asks each router and the host for 3, so that a second walk right after the first is
// answered alike. A silent distance right before the host is asked again (the host itself, its
// answers lost?), and so are the large probes at the host: only then does a hop get more.
//
// Bounded: at most Limits::hops distances and Limits::seconds in all; a router that answers at
// two distances (a routing loop) ends the walk; each probe reads at most a fixed number of
// error queue entries, so a flood of forged errors costs a bounded time and no memory.
class PathTracer {
  public:
    struct Limits {
        int hops = 30;
        int probes = 3;           // a distance
        int largeBytes = 1400;    // a large probe's whole IP packet
        double seconds = 1.5;     // the whole walk
        double waveSeconds = 0.3; // the least wait for a distance's probes
    };
    struct Hop {
        int ttl = 0;
        std::optional<in_addr> address; // who answered at this distance
        int sent = 0;
        int answered = 0;
        int largeSent = 0; // of sent, the large ones
        int largeAnswered = 0;
        double bestMs = 0;
        double worstMs = 0;
        bool host = false; // the host itself answered
    };
    enum class End {
        Reached,     // the host answered
        Unreachable, // a router said it cannot reach the host or its network
        Prohibited,  // a router or the host said a firewall forbids the probes
        Silent,      // no answer beyond the hops listed
        Loop,        // a router answered at two distances: the packets go round
        TooFar,      // the hops or the time ran out before the host answered
        NoNeighbour, // nobody on the link answers for the next hop
        LinkDown,    // the route's link has no carrier
        NoRoute,     // the kernel has no route to the host
        Failed       // a probe could not be sent
    };
    struct Path {
        std::vector<Hop> hops;
        End end = End::Failed;
        ErrorQueue::Entry ending; // the message that ended the walk (Unreachable, Prohibited)
        std::optional<NextHop::Reading> nextHop;
        // The probes at the host's distance and those sent again there: large and small.
        int largeSent = 0;
        int largeAnswered = 0;
        int smallSent = 0;
        int smallAnswered = 0;
        std::optional<uint32_t> mtu; // a router's "fragmentation needed": the size it takes

        // The first distance from which every hop lost probes (an index into hops); missing
        // without loss at the host. In a black hole, only the small probes count.
        std::optional<size_t> lossFrom() const;
        // Every large probe to the host lost, every small one answered, and no router said
        // why: an MTU black hole.
        bool blackHole() const;
        // The first distance from which every large probe was lost, in a black hole.
        std::optional<size_t> blackHoleFrom() const;
    };

    static Path trace(const in_addr& host, const Limits& limits, const PollFunction& wait = ::poll);
};
