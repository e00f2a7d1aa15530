#include "net/RouteSocket.h"

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

std::string attribute(uint16_t type, const void* data, size_t size) {
    std::string out(RTA_SPACE(size), '\0');
    rtattr head{};
    head.rta_type = type;
    head.rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    std::memcpy(out.data(), &head, sizeof head);
    std::memcpy(out.data() + RTA_LENGTH(0), data, size);
    return out;
}

// Calls f(type, value) for each well-formed attribute after a fixed header of headerSize in
// payload; stops at the first whose length does not fit.
template <typename F> void forEachAttribute(std::string_view payload, size_t headerSize, F f) {
    size_t at = NLMSG_ALIGN(headerSize);
    while (at + sizeof(rtattr) <= payload.size()) {
        rtattr head;
        std::memcpy(&head, payload.data() + at, sizeof head);
        if (head.rta_len < sizeof head || head.rta_len > payload.size() - at) {
            return;
        }
        f(head.rta_type, payload.substr(at + RTA_LENGTH(0), head.rta_len - RTA_LENGTH(0)));
        at += RTA_ALIGN(head.rta_len);
    }
}

template <typename T> std::optional<T> header(std::string_view payload) {
    if (payload.size() < sizeof(T)) {
        return std::nullopt;
    }
    T value;
    std::memcpy(&value, payload.data(), sizeof value);
    return value;
}

std::optional<in_addr> addressIn(std::string_view value) {
    if (value.size() != sizeof(in_addr)) {
        return std::nullopt;
    }
    in_addr address;
    std::memcpy(&address, value.data(), sizeof address);
    return address;
}

} // namespace

RouteSocket::RouteSocket()
    : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)),
      error_(fd_.valid() ? 0 : errno) {}

std::optional<std::string> RouteSocket::ask(uint16_t type, const void* fixed, size_t fixedSize,
                                            const std::string& attributes, uint16_t answerType) {
    if (!fd_.valid()) {
        return std::nullopt;
    }
    error_ = 0;
    std::string request(NLMSG_LENGTH(fixedSize), '\0');
    std::memcpy(request.data() + NLMSG_LENGTH(0), fixed, fixedSize);
    request += attributes;
    nlmsghdr head{};
    head.nlmsg_len = static_cast<uint32_t>(request.size());
    head.nlmsg_type = type;
    head.nlmsg_flags = NLM_F_REQUEST;
    head.nlmsg_seq = ++sequence_;
    std::memcpy(request.data(), &head, sizeof head);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        error_ = errno;
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
        error_ = n < 0 ? errno : 0;
        return std::nullopt;
    }
    std::string_view received(buffer, static_cast<size_t>(n));
    if (auto payload = answerIn(received, answerType, sequence_)) {
        return std::string(*payload);
    }
    if (auto refusal = answerIn(received, NLMSG_ERROR, sequence_);
        refusal && refusal->size() >= sizeof(nlmsgerr)) {
        nlmsgerr error;
        std::memcpy(&error, refusal->data(), sizeof error);
        error_ = -error.error;
    }
    return std::nullopt;
}

std::optional<std::string_view> RouteSocket::answerIn(std::string_view received,
                                                      uint16_t answerType, uint32_t sequence) {
    auto head = header<nlmsghdr>(received);
    if (!head || head->nlmsg_len < NLMSG_LENGTH(0) || head->nlmsg_len > received.size() ||
        head->nlmsg_type != answerType || head->nlmsg_seq != sequence) {
        // Also an NLMSG_ERROR: the kernel has no such route, link or entry.
        return std::nullopt;
    }
    return received.substr(NLMSG_LENGTH(0), head->nlmsg_len - NLMSG_LENGTH(0));
}

std::optional<RouteSocket::Route> RouteSocket::route(const in_addr& to) {
    rtmsg fixed{};
    fixed.rtm_family = AF_INET;
    fixed.rtm_dst_len = 32;
    auto answer =
        ask(RTM_GETROUTE, &fixed, sizeof fixed, attribute(RTA_DST, &to, sizeof to), RTM_NEWROUTE);
    return answer ? routeIn(*answer) : std::nullopt;
}

std::optional<RouteSocket::Link> RouteSocket::link(int index) {
    ifinfomsg fixed{};
    fixed.ifi_family = AF_UNSPEC;
    fixed.ifi_index = index;
    uint32_t skipStatistics = RTEXT_FILTER_SKIP_STATS;
    auto answer =
        ask(RTM_GETLINK, &fixed, sizeof fixed,
            attribute(IFLA_EXT_MASK, &skipStatistics, sizeof skipStatistics), RTM_NEWLINK);
    return answer ? linkIn(*answer) : std::nullopt;
}

std::optional<RouteSocket::Neighbour> RouteSocket::neighbour(int index, const in_addr& address) {
    ndmsg fixed{};
    fixed.ndm_family = AF_INET;
    fixed.ndm_ifindex = index;
    auto answer = ask(RTM_GETNEIGH, &fixed, sizeof fixed,
                      attribute(NDA_DST, &address, sizeof address), RTM_NEWNEIGH);
    return answer ? neighbourIn(*answer) : std::nullopt;
}

std::optional<RouteSocket::Route> RouteSocket::routeIn(std::string_view payload) {
    auto fixed = header<rtmsg>(payload);
    if (!fixed || fixed->rtm_family != AF_INET) {
        return std::nullopt;
    }
    Route route;
    route.type = fixed->rtm_type;
    forEachAttribute(payload, sizeof(rtmsg), [&](uint16_t type, std::string_view value) {
        if (type == RTA_OIF && value.size() == sizeof(int)) {
            std::memcpy(&route.outputInterface, value.data(), sizeof(int));
        } else if (type == RTA_GATEWAY) {
            route.gateway = addressIn(value);
        } else if (type == RTA_PREFSRC) {
            route.source = addressIn(value);
        }
    });
    return route;
}

std::optional<RouteSocket::Link> RouteSocket::linkIn(std::string_view payload) {
    auto fixed = header<ifinfomsg>(payload);
    if (!fixed) {
        return std::nullopt;
    }
    Link link;
    link.flags = fixed->ifi_flags;
    forEachAttribute(payload, sizeof(ifinfomsg), [&](uint16_t type, std::string_view value) {
        if (type == IFLA_IFNAME) {
            link.name.assign(value.data(), strnlen(value.data(), value.size()));
        }
    });
    return link;
}

std::optional<RouteSocket::Neighbour> RouteSocket::neighbourIn(std::string_view payload) {
    auto fixed = header<ndmsg>(payload);
    if (!fixed || fixed->ndm_family != AF_INET) {
        return std::nullopt;
    }
    return Neighbour{fixed->ndm_state};
}
