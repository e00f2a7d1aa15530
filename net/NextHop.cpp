/*
 * Builds a Reading from up to three kernel lookups: the route gives the next hop's address and the
 * output interface, that interface gives the name and carrier, and both together select the
 * neighbour entry, whose state bits neighbourOf sorts. Only a missing or unusable route fails the
 * reading; a link or neighbour that cannot be read leaves the defaults standing.
 */
#include "net/NextHop.h"

#include "net/RouteSocket.h"

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

NextHop::Neighbour NextHop::neighbourOf(uint16_t state) {
    if ((state & NUD_INCOMPLETE) != 0) {
        return Neighbour::Asking;
    }
    if ((state & NUD_FAILED) != 0) {
        return Neighbour::Failed;
    }
    if ((state & (NUD_NOARP | NUD_PERMANENT)) != 0) {
        return Neighbour::NotNeeded;
    }
    if ((state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) != 0) {
        return Neighbour::Answered;
    }
    return Neighbour::Unknown;
}

std::optional<NextHop::Reading> NextHop::read(const in_addr& host) {
    RouteSocket kernel;
    auto route = kernel.route(host);
    if (!route || (route->type != RTN_UNICAST && route->type != RTN_LOCAL) ||
        route->outputInterface <= 0) {
        return std::nullopt;
    }
    Reading reading;
    reading.gateway = route->gateway.has_value();
    reading.address = route->gateway.value_or(host);
    // Without a link answer carrier stays true, so a failed lookup is not reported as a link
    // without carrier.
    if (auto link = kernel.link(route->outputInterface)) {
        reading.interface = link->name;
        reading.carrier = (link->flags & IFF_UP) != 0 && (link->flags & IFF_RUNNING) != 0;
        if ((link->flags & (IFF_LOOPBACK | IFF_NOARP)) != 0 || route->type == RTN_LOCAL) {
            reading.neighbour = Neighbour::NotNeeded;
            return reading;
        }
    }
    if (auto entry = kernel.neighbour(route->outputInterface, reading.address)) {
        reading.neighbour = neighbourOf(entry->state);
    }
    return reading;
}
