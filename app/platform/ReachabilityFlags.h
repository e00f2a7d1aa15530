#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The reachability flags of a host, read from the kernel's route to it without sending a packet.
//
// The name is resolved (IPv4; a dotted address needs no resolver), a UDP socket is connected to
// it (the kernel picks the route and sends nothing), and the interface that owns the chosen
// source address (getsockname, then the interface list and flags through ioctl) gives:
//   Reachable           the interface is up and running (has carrier), loopback included;
//   ConnectionRequired  the interface is up but has no carrier or is dormant;
//   TransientConnection the interface is point-to-point (PPP, tunnels);
//   IsWWAN              the interface is a cellular modem (sysfs uevent says DEVTYPE=wwan).
// No route, a name that does not resolve or any failed step: the flags cannot be read.
class ReachabilityFlags {
  public:
    static constexpr uint32_t TransientConnection = 1u << 0;
    static constexpr uint32_t Reachable = 1u << 1;
    static constexpr uint32_t ConnectionRequired = 1u << 2;
    static constexpr uint32_t IsWWAN = 1u << 18;

    // sysfsRoot is where the kernel's sysfs is mounted; a test may point it elsewhere.
    static std::optional<uint32_t> read(const std::string& host,
                                        const std::string& sysfsRoot = "/sys");
};

} // namespace platform
