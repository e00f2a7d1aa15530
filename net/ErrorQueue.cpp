/*
 * Takes errors about sent packets off a socket's error queue and picks out those that concern one
 * given packet. enable has to come first, since Linux queues these errors only once IP_RECVERR is
 * set. packetOf then notes the addresses and ports of the connection, and read hands each queued
 * message to entryIn, which compares it with them and decodes it. Addresses and ports stay in
 * network byte order throughout, so they are compared without conversion.
 */
#include "net/ErrorQueue.h"

#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>

namespace {

// A quoted TCP header begins with the two ports.
constexpr size_t quotedPorts = 4;

} // namespace

bool ErrorQueue::enable(int socket) {
    int on = 1;
    return setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

std::optional<ErrorQueue::Packet> ErrorQueue::packetOf(int socket, const sockaddr_in& peer,
                                                       bool tcp) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The socket needs its local port by now: before a bind or connect the port is 0, and no
    // quoted TCP header would match it.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    return Packet{peer.sin_addr, peer.sin_port, local.sin_port, tcp, local.sin_addr};
}

bool ErrorQueue::fromThisDevice(const Entry& entry, const Packet& packet) {
    // An unreachable host reported from the packet's own local address was found by this device,
    // not by a router on the way.
    return entry.icmp && entry.type == ICMP_DEST_UNREACH && entry.code == ICMP_HOST_UNREACH &&
           entry.offender.s_addr == packet.local.s_addr;
}

std::optional<ErrorQueue::Entry> ErrorQueue::entryIn(const msghdr& message, size_t dataLength,
                                                     const Packet& packet) {
    // msg_name is where the quoted packet went.
    if (message.msg_namelen < sizeof(sockaddr_in) || message.msg_name == nullptr) {
        return std::nullopt;
    }
    sockaddr_in destination;
    std::memcpy(&destination, message.msg_name, sizeof destination);
    if (destination.sin_family != AF_INET || destination.sin_addr.s_addr != packet.peer.s_addr ||
        destination.sin_port != packet.peerPort) {
        return std::nullopt;
    }
    if (packet.tcp) {
        // dataLength is what arrived and iov_len what the buffer holds; both must cover the four
        // bytes copied below.
        if (dataLength < quotedPorts || message.msg_iov == nullptr || message.msg_iovlen < 1 ||
            message.msg_iov[0].iov_len < quotedPorts) {
            return std::nullopt;
        }
        uint16_t ports[2];
        std::memcpy(ports, message.msg_iov[0].iov_base, sizeof ports);
        // The quoted header belongs to a packet this device sent, so its source port, the local
        // one, comes first.
        if (ports[0] != packet.localPort || ports[1] != packet.peerPort) {
            return std::nullopt;
        }
    }
    // The casts only satisfy the macro's parameter types; nothing is written through them.
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        // The offender's address follows directly after the error struct, so the length must cover
        // both before they are copied.
        if (control->cmsg_level != IPPROTO_IP || control->cmsg_type != IP_RECVERR ||
            control->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
            continue;
        }
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(control), sizeof error);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_LOCAL) {
            continue;
        }
        sockaddr_in offender;
        std::memcpy(&offender, CMSG_DATA(control) + sizeof error, sizeof offender);
        Entry entry;
        entry.icmp = error.ee_origin == SO_EE_ORIGIN_ICMP;
        entry.type = error.ee_type;
        entry.code = error.ee_code;
        entry.error = static_cast<int>(error.ee_errno);
        entry.info = error.ee_info;
        // Another family means that no IPv4 offender is known, and the entry keeps its default
        // address.
        if (offender.sin_family == AF_INET) {
            entry.offender = offender.sin_addr;
        }
        return entry;
    }
    return std::nullopt;
}

// Takes at most `most` messages and returns the last one that matches. Those that do not match are
// used up as well, so a later call for another packet will not find them.
std::optional<ErrorQueue::Entry> ErrorQueue::read(int socket, const Packet& packet, int most) {
    std::optional<Entry> latest;
    for (int i = 0; i < most; ++i) {
        char quoted[64];
        iovec data{quoted, sizeof quoted};
        sockaddr_in destination{};
        alignas(cmsghdr) char control[256];
        // Set up afresh each round, because recvmsg overwrites the name and control lengths with
        // what it received.
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        // An interrupted call uses up one of the rounds, so the loop stays bounded.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break; // EAGAIN: the queue is empty
        }
        if (auto entry = entryIn(message, static_cast<size_t>(n), packet)) {
            latest = entry;
        }
    }
    return latest;
}
