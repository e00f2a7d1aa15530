#pragma once

#include "base/FailureClass.h"

#include <cstdint>
#include <optional>
#include <string>

// The reachability flags of a host, read from the kernel's route to it without sending a packet.
//
// The name is resolved (IPv4; a dotted address needs no resolver), the kernel is asked for its
// route to the address over rtnetlink (RTM_GETROUTE, which sends nothing to the host), and the
// route's own output interface (RTM_GETLINK) gives:
//   Reachable           the interface is up and running (has carrier), loopback included;
//   ConnectionRequired  the interface is up but has no carrier or is dormant;
//   TransientConnection the interface is point-to-point (PPP, tunnels);
//   IsWWAN              the interface is a cellular modem (sysfs uevent says DEVTYPE=wwan).
// No route, no output interface, a name that does not resolve or a failed step (said with its
// errno): the flags cannot be read.
class ReachabilityFlags {
  public:
    static constexpr uint32_t TransientConnection = 1u << 0;
    static constexpr uint32_t Reachable = 1u << 1;
    static constexpr uint32_t ConnectionRequired = 1u << 2;
    static constexpr uint32_t IsWWAN = 1u << 18;

    // One reading of the route: its flags, or why there are none, and the route's output
    // interface and source address where the kernel named them.
    struct Route {
        std::optional<uint32_t> flags;
        // Why there are no flags: Dns (the name did not resolve), NoRoute (the kernel has none),
        // Other (the reading itself failed: error says why, with its errno's words).
        std::optional<FailureClass> failure;
        std::string error;
        std::string interface;
        std::string source;
    };

    // sysfsRoot is where the kernel's sysfs is mounted; a test may point it elsewhere.
    static Route readRoute(const std::string& host, const std::string& sysfsRoot = "/sys");
    static std::optional<uint32_t> read(const std::string& host,
                                        const std::string& sysfsRoot = "/sys") {
        return readRoute(host, sysfsRoot).flags;
    }
};
