#include "net/ConnectEvidence.h"

#include "net/ErrorQueue.h"
#include "net/NextHop.h"

#include <arpa/inet.h>
#include <netinet/ip_icmp.h>

namespace {

std::string textOf(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// What the next hop says of a connect that got no answer, or that the kernel gave up on.
std::optional<FailureFinding> fromNextHop(const in_addr& host) {
    auto hop = NextHop::read(host);
    if (!hop) {
        return std::nullopt;
    }
    if (!hop->carrier) {
        return FailureFinding{FailureClass::LinkDown, ""};
    }
    if (NextHop::unanswered(hop->neighbour)) {
        return FailureFinding{FailureClass::NoNeighbour, textOf(hop->address)};
    }
    return std::nullopt;
}

} // namespace

std::optional<FailureFinding> ConnectEvidence::judge(int socket, const sockaddr_in& peer,
                                                     FailureClass failure) {
    bool unanswered = failure == FailureClass::Timeout || failure == FailureClass::NoRoute ||
                      failure == FailureClass::LinkDown;
    if (!unanswered && failure != FailureClass::Reset) {
        return std::nullopt;
    }
    if (auto packet = ErrorQueue::packetOf(socket, peer, true)) {
        if (auto entry = ErrorQueue::read(socket, *packet);
            entry && entry->icmp && entry->type == ICMP_DEST_UNREACH) {
            switch (entry->code) {
            case ICMP_NET_ANO:
            case ICMP_HOST_ANO:
            case ICMP_PKT_FILTERED:
                return FailureFinding{FailureClass::Filtered, textOf(entry->offender)};
            case ICMP_PORT_UNREACH:
                break;
            case ICMP_HOST_UNREACH:
                // This device's own: nobody on the link answered for the next hop.
                if (auto own = fromNextHop(peer.sin_addr);
                    own && own->failure == FailureClass::NoNeighbour) {
                    return own;
                }
                return FailureFinding{FailureClass::Unreachable, textOf(entry->offender)};
            default:
                return FailureFinding{FailureClass::Unreachable, textOf(entry->offender)};
            }
        }
    }
    return unanswered ? fromNextHop(peer.sin_addr) : std::nullopt;
}
