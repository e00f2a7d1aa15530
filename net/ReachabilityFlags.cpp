#include "net/ReachabilityFlags.h"

#include "base/FileDescriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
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
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// One rtnetlink request and its single answer, on a socket opened for the reading.
class RouteSocket {
  public:
    RouteSocket()
        : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)),
          error_(fd_.valid() ? 0 : errno) {}
    bool valid() const { return fd_.valid(); }
    // The errno of the last failure: of the socket, a send or receive, or the kernel's own
    // answer (an NLMSG_ERROR); 0 for an answer of another type than expected.
    int error() const { return error_; }

    // Sends a request of the given type with its fixed header and attributes; gives the
    // answer's payload (after the netlink header) when it is of the expected type.
    template <typename Header>
    std::optional<std::string> ask(uint16_t type, const Header& header,
                                   const std::string& attributes, uint16_t answerType) {
        error_ = 0;
        std::string request(NLMSG_LENGTH(sizeof header), '\0');
        auto* message = reinterpret_cast<nlmsghdr*>(request.data());
        message->nlmsg_type = type;
        message->nlmsg_flags = NLM_F_REQUEST;
        message->nlmsg_seq = ++sequence_;
        std::memcpy(NLMSG_DATA(message), &header, sizeof header);
        request += attributes;
        reinterpret_cast<nlmsghdr*>(request.data())->nlmsg_len =
            static_cast<uint32_t>(request.size());
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd_.get(), request.data(), request.size(), 0,
                   reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
            error_ = errno;
            return std::nullopt;
        }
        alignas(nlmsghdr) char buffer[8192];
        ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            error_ = errno;
            return std::nullopt;
        }
        auto* answer = reinterpret_cast<nlmsghdr*>(buffer);
        if (!NLMSG_OK(answer, static_cast<size_t>(n)) || answer->nlmsg_seq != sequence_) {
            return std::nullopt;
        }
        if (answer->nlmsg_type == NLMSG_ERROR &&
            answer->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // The kernel's refusal: no such route (ENETUNREACH) or link, or its own trouble.
            error_ = -static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
            return std::nullopt;
        }
        if (answer->nlmsg_type != answerType) {
            return std::nullopt;
        }
        return std::string(static_cast<char*>(NLMSG_DATA(answer)),
                           answer->nlmsg_len - NLMSG_LENGTH(0));
    }

  private:
    FileDescriptor fd_;
    int error_;
    uint32_t sequence_ = 0;
};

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
    return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL ||
           error == 0;
}

std::string attribute(uint16_t type, const void* data, size_t size) {
    std::string out(RTA_SPACE(size), '\0');
    auto* rta = reinterpret_cast<rtattr*>(out.data());
    rta->rta_type = type;
    rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(rta), data, size);
    return out;
}

// Calls f(type, data, size) for each attribute that follows a fixed header in payload.
template <typename Header, typename F> void forEachAttribute(const std::string& payload, F f) {
    size_t offset = NLMSG_ALIGN(sizeof(Header));
    if (payload.size() < offset) {
        return;
    }
    auto* rta = reinterpret_cast<const rtattr*>(payload.data() + offset);
    auto left = static_cast<unsigned int>(payload.size() - offset);
    for (; RTA_OK(rta, left); rta = RTA_NEXT(rta, left)) {
        f(rta->rta_type, RTA_DATA(rta), RTA_PAYLOAD(rta));
    }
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
    return uevent.starts_with("DEVTYPE=wwan\n") ||
           uevent.find("\nDEVTYPE=wwan\n") != std::string_view::npos;
}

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
    rtmsg routeHeader{};
    routeHeader.rtm_family = AF_INET;
    routeHeader.rtm_dst_len = 32;
    auto routeAnswer = kernel.ask(RTM_GETROUTE, routeHeader,
                                  attribute(RTA_DST, &*address, sizeof *address), RTM_NEWROUTE);
    if (!routeAnswer && !isNoRoute(kernel.error())) {
        return failedReading(route, "Cannot read the route", kernel.error());
    }
    if (!routeAnswer || routeAnswer->size() < sizeof(rtmsg)) {
        return route;
    }
    auto* found = reinterpret_cast<const rtmsg*>(routeAnswer->data());
    if (found->rtm_type != RTN_UNICAST && found->rtm_type != RTN_LOCAL) {
        return route;
    }
    int outputInterface = 0;
    forEachAttribute<rtmsg>(*routeAnswer, [&](uint16_t type, const void* data, size_t size) {
        if (type == RTA_OIF && size == sizeof(int)) {
            std::memcpy(&outputInterface, data, sizeof(int));
        } else if (type == RTA_PREFSRC && size == sizeof(in_addr)) {
            char text[INET_ADDRSTRLEN];
            route.source = inet_ntop(AF_INET, data, text, sizeof text) ? text : "";
        }
    });
    if (outputInterface <= 0) {
        return route;
    }
    ifinfomsg linkHeader{};
    linkHeader.ifi_family = AF_UNSPEC;
    linkHeader.ifi_index = outputInterface;
    uint32_t skipStatistics = RTEXT_FILTER_SKIP_STATS;
    auto linkAnswer =
        kernel.ask(RTM_GETLINK, linkHeader,
                   attribute(IFLA_EXT_MASK, &skipStatistics, sizeof skipStatistics), RTM_NEWLINK);
    if (!linkAnswer || linkAnswer->size() < sizeof(ifinfomsg)) {
        return failedReading(route, "Cannot read the route's link", kernel.error());
    }
    auto* link = reinterpret_cast<const ifinfomsg*>(linkAnswer->data());
    forEachAttribute<ifinfomsg>(*linkAnswer, [&](uint16_t type, const void* data, size_t size) {
        if (type == IFLA_IFNAME) {
            route.interface.assign(static_cast<const char*>(data),
                                   strnlen(static_cast<const char*>(data), size));
        }
    });
    uint32_t flags = flagsOf(link->ifi_flags);
    // A loopback interface is never a modem; this spares loopback routes a file read.
    if ((link->ifi_flags & IFF_LOOPBACK) == 0 && isWwan(sysfsRoot, route.interface)) {
        flags |= IsWWAN;
    }
    route.flags = flags;
    route.failure.reset();
    return route;
}
