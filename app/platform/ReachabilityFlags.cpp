#include "platform/ReachabilityFlags.h"

#include <arpa/inet.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// From <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr unsigned int interfaceDormant = 1u << 17;

std::optional<sockaddr_in> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    return address;
}

// The source address the kernel picks for the route to address; no packet is sent.
std::optional<in_addr> routeSource(const sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    bool routed =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(fd);
    if (!routed) {
        return std::nullopt;
    }
    return local.sin_addr;
}

bool isWwan(const std::string& sysfsRoot, const std::string& interface) {
    std::ifstream uevent(sysfsRoot + "/class/net/" + interface + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wwan") {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<uint32_t> ReachabilityFlags::read(const std::string& host,
                                                const std::string& sysfsRoot) {
    if (host.empty() || host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    auto address = resolve(host);
    if (!address) {
        return std::nullopt;
    }
    auto source = routeSource(*address);
    if (!source) {
        return std::nullopt;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return std::nullopt;
    }
    std::optional<uint32_t> flags;
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr != source->s_addr) {
            continue;
        }
        unsigned int ifFlags = entry->ifa_flags;
        uint32_t value = 0;
        bool up = (ifFlags & IFF_UP) != 0;
        bool carrier = (ifFlags & IFF_RUNNING) != 0 && (ifFlags & interfaceDormant) == 0;
        if (up && carrier) {
            value |= Reachable;
        }
        if (up && !carrier) {
            value |= ConnectionRequired;
        }
        if ((ifFlags & IFF_POINTOPOINT) != 0) {
            value |= TransientConnection;
        }
        if (isWwan(sysfsRoot, entry->ifa_name)) {
            value |= IsWWAN;
        }
        flags = value;
        break;
    }
    freeifaddrs(interfaces);
    return flags;
}

} // namespace platform
