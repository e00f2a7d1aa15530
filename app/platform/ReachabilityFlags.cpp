#include "platform/ReachabilityFlags.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

struct RouteInterface {
    std::string name;
    unsigned int flags;
};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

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

// The interface of the kernel's route to address: the one that owns the source address the
// kernel picks for a connected UDP socket. Connecting a UDP socket sends nothing.
std::optional<RouteInterface> routeInterface(const sockaddr_in& address) {
    Descriptor socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (socket.fd < 0 ||
        connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    ifreq interfaces[64];
    ifconf list{};
    list.ifc_len = sizeof interfaces;
    list.ifc_req = interfaces;
    if (ioctl(socket.fd, SIOCGIFCONF, &list) != 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i < static_cast<size_t>(list.ifc_len) / sizeof(ifreq); ++i) {
        ifreq& entry = interfaces[i];
        auto* owned = reinterpret_cast<sockaddr_in*>(&entry.ifr_addr);
        if (owned->sin_family != AF_INET || owned->sin_addr.s_addr != local.sin_addr.s_addr) {
            continue;
        }
        if (ioctl(socket.fd, SIOCGIFFLAGS, &entry) != 0) {
            return std::nullopt;
        }
        return RouteInterface{entry.ifr_name, static_cast<unsigned short>(entry.ifr_flags)};
    }
    return std::nullopt;
}

bool isWwan(const std::string& sysfsRoot, const std::string& interface) {
    Descriptor file{
        open((sysfsRoot + "/class/net/" + interface + "/uevent").c_str(), O_RDONLY | O_CLOEXEC)};
    char text[1024];
    ssize_t n = file.fd < 0 ? -1 : read(file.fd, text, sizeof text - 1);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    std::string_view uevent(text, static_cast<size_t>(n));
    return uevent.rfind("DEVTYPE=wwan\n", 0) == 0 ||
           uevent.find("\nDEVTYPE=wwan\n") != std::string_view::npos;
}

} // namespace

std::optional<uint32_t> ReachabilityFlags::read(const std::string& host,
                                                const std::string& sysfsRoot) {
    if (host.empty() || host.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    auto address = resolve(host);
    auto interface = address ? routeInterface(*address) : std::nullopt;
    if (!interface) {
        return std::nullopt;
    }
    uint32_t flags = 0;
    bool up = (interface->flags & IFF_UP) != 0;
    // The kernel clears RUNNING when the link has no carrier or is dormant.
    bool carrier = (interface->flags & IFF_RUNNING) != 0;
    if (up && carrier) {
        flags |= Reachable;
    }
    if (up && !carrier) {
        flags |= ConnectionRequired;
    }
    if ((interface->flags & IFF_POINTOPOINT) != 0) {
        flags |= TransientConnection;
    }
    // A loopback interface is never a modem; this spares loopback routes a file read.
    if ((interface->flags & IFF_LOOPBACK) == 0 && isWwan(sysfsRoot, interface->name)) {
        flags |= IsWWAN;
    }
    return flags;
}

} // namespace platform
