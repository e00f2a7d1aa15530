/*
 * Turns the watched route to a host into the runner's link; a route without flags or without an
 * interface name gives none.
 */
#include "app/KernelRouteSource.h"

std::optional<LinkWatch::Link> KernelRouteSource::link(const std::string& host) {
    const ReachabilityFlags::Route& route = route_.route(host);
    if (!route.flags || route.interface.empty()) {
        return std::nullopt;
    }
    return LinkWatch::Link{route.interface, route.source,
                           (*route.flags & ReachabilityFlags::IsWWAN) != 0,
                           (*route.flags & ReachabilityFlags::Reachable) != 0};
}
