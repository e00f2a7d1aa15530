#pragma once

#include "base/FileDescriptor.h"

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

// Questions to the kernel's routing tables over rtnetlink, one request and its one answer at a
// time: the route to an address, a link's flags, a neighbour entry. Asking sends nothing on any
// network. The readers of an answer take the bytes as the kernel sent them and trust none of
// their lengths.
class RouteSocket {
  public:
    // The kernel's route to an address (RTM_GETROUTE).
    struct Route {
        unsigned char type = 0;         // RTN_UNICAST, RTN_LOCAL, RTN_UNREACHABLE, ...
        int outputInterface = 0;        // RTA_OIF; 0 when not named
        std::optional<in_addr> gateway; // RTA_GATEWAY: the router the route goes through
        std::optional<in_addr> source;  // RTA_PREFSRC: this device's address on it
    };
    // A link (RTM_GETLINK).
    struct Link {
        unsigned int flags = 0; // IFF_UP, IFF_RUNNING (carrier), IFF_LOOPBACK, ...
        std::string name;
    };
    // A neighbour entry (RTM_GETNEIGH): its NUD_* state.
    struct Neighbour {
        uint16_t state = 0;
    };

    RouteSocket();
    bool valid() const { return fd_.valid(); }
    // The errno of the last question that got no answer: of the socket, a send or receive, or
    // the kernel's refusal (ENETUNREACH for no route, ENODEV for no such link, ...); 0 when
    // what came back was not the answer asked for.
    int error() const { return error_; }

    std::optional<Route> route(const in_addr& to);
    std::optional<Link> link(int index);
    // Missing when the kernel has no entry for address on that link (or cannot say).
    std::optional<Neighbour> neighbour(int index, const in_addr& address);

    // The payload (after the netlink header) of the message of answerType and sequence in
    // what recv gave (NLMSG_ERROR for the kernel's refusal); missing for anything else.
    static std::optional<std::string_view> answerIn(std::string_view received, uint16_t answerType,
                                                    uint32_t sequence);
    static std::optional<Route> routeIn(std::string_view payload);
    static std::optional<Link> linkIn(std::string_view payload);
    static std::optional<Neighbour> neighbourIn(std::string_view payload);

  private:
    // Sends a request of type with its fixed header and attributes; the answer's payload.
    std::optional<std::string> ask(uint16_t type, const void* header, size_t headerSize,
                                   const std::string& attributes, uint16_t answerType);

    FileDescriptor fd_;
    int error_;
    uint32_t sequence_ = 0;
};
