/*
 * Turns a host into flags in steps that each need the one before: resolve the name, ask for the
 * route, ask for its output link, then translate the link's interface bits and look in sysfs for a
 * modem. readRoute sets the failure ahead of a step, so that an early return already carries its
 * reason, and clears it only once the flags are filled in. failedReading overrides that reason
 * when a lookup itself broke.
 */
#include "net/ReachabilityFlags.h"

#include "base/FileDescriptor.h"
#include "net/RouteSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::optional<in_addr> resolve(const std::string& host) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return address;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // The hints ask for AF_INET alone, which makes this cast valid; of several addresses the first
    // is used.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// A reading that failed for a reason of its own, not for want of a route.
ReachabilityFlags::Route failedReading(ReachabilityFlags::Route route, const char* what,
                                       int error) {
    route.failure = FailureClass::Other;
    route.error = std::string(what) + ": " + (error != 0 ? std::strerror(error) : "no answer");
    return route;
}

// The kernel's answers for a host it has no usable route to: none (ENETUNREACH), an
// unreachable route (EHOSTUNREACH), a prohibit route (EACCES), a blackhole route (EINVAL).
bool isNoRoute(int error) {
    // Error 0, a route missing without an errno, counts as no route too, so readRoute reports a
    // failed route reading only with a real errno.
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL ||
           error == 0;
}

bool isWwan(const std::string& sysfsRoot, const std::string& interface) {
    FileDescriptor file(
        open((sysfsRoot + "/class/net/" + interface + "/uevent").c_str(), O_RDONLY | O_CLOEXEC));
    char text[1024];
    ssize_t n = file.valid() ? read(file.get(), text, sizeof text - 1) : -1;
    if (n <= 0) {
        return false;
    }
    std::string_view uevent(text, static_cast<size_t>(n));
    // Matches the whole line, at the start of the text or after a newline: "DEVTYPE=wwan0" does
    // not count. A file that cannot be read means no modem, not a failed reading.
    return uevent.starts_with("DEVTYPE=wwan\n") ||
           uevent.find("\nDEVTYPE=wwan\n") != std::string_view::npos;
}

// Up, running and point-to-point gives 2 | 1 = 3; up without carrier gives 4. An interface that is
// down can give 0, which is still a reading, unlike missing flags.
uint32_t flagsOf(unsigned int interfaceFlags) {
    uint32_t flags = 0;
    bool up = (interfaceFlags & IFF_UP) != 0;
    // The kernel clears RUNNING when the link has no carrier or is dormant.
    bool carrier = (interfaceFlags & IFF_RUNNING) != 0;
    if (up && carrier) {
        flags |= ReachabilityFlags::Reachable;
    }
    if (up && !carrier) {
        flags |= ReachabilityFlags::ConnectionRequired;
    }
    if ((interfaceFlags & IFF_POINTOPOINT) != 0) {
        flags |= ReachabilityFlags::TransientConnection;
    }
    return flags;
}

} // namespace

ReachabilityFlags::Route ReachabilityFlags::readRoute(const std::string& host,
                                                      const std::string& sysfsRoot) {
    Route route;
    route.failure = FailureClass::Dns;
    // c_str() would end at an embedded null, and a shorter name than the one given would be
    // resolved.
    if (host.empty() || host.find('\0') != std::string::npos) {
        return route;
    }
    auto address = resolve(host);
    if (!address) {
        return route;
    }
    route.failure = FailureClass::NoRoute;
    RouteSocket kernel;
    if (!kernel.valid()) {
        return failedReading(route, "Cannot open a routing socket", kernel.error());
    }
    auto found = kernel.route(*address);
    if (!found && !isNoRoute(kernel.error())) {
        return failedReading(route, "Cannot read the route", kernel.error());
    }
    if (!found || (found->type != RTN_UNICAST && found->type != RTN_LOCAL)) {
        return route;
    }
    // Filled in before the interface is checked, so a NoRoute result can still carry a source
    // address.
    if (found->source) {
        char text[INET_ADDRSTRLEN];
        route.source = inet_ntop(AF_INET, &*found->source, text, sizeof text) ? text : "";
    }
    if (found->outputInterface <= 0) {
        return route;
    }
    auto link = kernel.link(found->outputInterface);
    if (!link) {
        return failedReading(route, "Cannot read the route's link", kernel.error());
    }
    route.interface = link->name;
    uint32_t flags = flagsOf(link->flags);
    // A loopback interface is never a modem; this spares loopback routes a file read.
    if ((link->flags & IFF_LOOPBACK) == 0 && isWwan(sysfsRoot, route.interface)) {
        flags |= IsWWAN;
    }
    route.flags = flags;
    route.failure.reset();
    return route;
}
