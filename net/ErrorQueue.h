#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>

// What the kernel queued on a socket about a packet that socket sent (IP_RECVERR): an ICMP
// error a router or the host sent back, with its sender, or the kernel's own. Reading it
// (MSG_ERRQUEUE) never waits and sends nothing; no privilege is needed.
//
// Only an entry about the socket's own packet counts: one whose quoted packet went to the
// peer's address and port from the socket's own port. Of an ICMP message nothing is taken
// but its type and code, the address it came from, and the header it quotes.
class ErrorQueue {
  public:
    struct Entry {
        bool icmp = false; // sent by a router or host; else the kernel's own (a local error)
        uint8_t type = 0;
        uint8_t code = 0;
        int error = 0;      // the errno the kernel made of it
        uint32_t info = 0;  // for "fragmentation needed", the MTU the sender named
        in_addr offender{}; // who sent it: a router, the host, or this device itself
    };
    // What an entry must quote to be the socket's own. The kernel hands a socket only the
    // errors whose quoted header names its own addresses and ports; the reader checks again
    // what the entry shows of them: where the packet went, and for TCP, whose quoted header
    // the data is, both ports.
    struct Packet {
        in_addr peer{};
        uint16_t peerPort = 0;  // network order
        uint16_t localPort = 0; // network order
        bool tcp = false;
        in_addr local{}; // this device's address the packet left from
    };

    // Most entries read in one go: a flood of forged errors costs one read of this many.
    static constexpr int mostRead = 32;

    // Asks the kernel to queue errors on socket: before connect() or the first send.
    static bool enable(int socket);
    // The latest entry about packet among those queued now, read at most most at a time; the
    // others are read away unused.
    static std::optional<Entry> read(int socket, const Packet& packet, int most = mostRead);
    // One message as recvmsg(MSG_ERRQUEUE) filled it in, with dataLength bytes of data (TCP's
    // quoted header, UDP's own payload); missing when it is not about packet.
    static std::optional<Entry> entryIn(const msghdr& message, size_t dataLength,
                                        const Packet& packet);
    // Whether entry is this device's own "host unreachable" about packet: its kernel asked the
    // link for the next hop and nobody answered.
    static bool fromThisDevice(const Entry& entry, const Packet& packet);
    // A socket's packet to peer: its own address and port as the kernel has them now.
    static std::optional<Packet> packetOf(int socket, const sockaddr_in& peer, bool tcp);
};
