// The readers of what the kernel hands over about the network: an rtnetlink answer (route,
// link, neighbour) and an error queue message (its destination, quoted header and control
// data). Whatever the bytes, they read only inside them, and an error queue entry is taken only
// when it is about the socket's own packet.
#include "Fuzz.h"
#include "net/ErrorQueue.h"
#include "net/RouteSocket.h"

#include <cstring>
#include <linux/rtnetlink.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    std::string_view bytes = Fuzz::text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        // Exactly as large as the answer, so that a read past it is the sanitizer's to see.
        std::vector<char> copy(bytes.begin(), bytes.end());
        std::string_view received(copy.data(), copy.size());
        for (uint16_t type : {RTM_NEWROUTE, RTM_NEWLINK, RTM_NEWNEIGH}) {
            auto payload = RouteSocket::answerIn(received, type, 1);
            std::string_view whole = payload.value_or(received);
            Fuzz::expect(whole.data() >= received.data() &&
                             whole.data() + whole.size() <= received.data() + received.size(),
                         "an answer's payload lies inside what was received");
            RouteSocket::routeIn(whole);
            if (auto link = RouteSocket::linkIn(whole)) {
                Fuzz::expect(link->name.size() <= whole.size(), "a name lies inside its answer");
            }
            RouteSocket::neighbourIn(whole);
        }
        return 0;
    }
    // The second byte cuts the rest into the destination and the control data; what is left
    // is the data, the quoted header.
    if (bytes.empty()) {
        return 0;
    }
    size_t nameLength =
        std::min<size_t>(static_cast<unsigned char>(bytes[0]) % 32, bytes.size() - 1);
    std::vector<char> name(bytes.begin() + 1, bytes.begin() + 1 + static_cast<long>(nameLength));
    std::string_view rest = bytes.substr(1 + nameLength);
    size_t controlLength =
        rest.empty() ? 0 : std::min<size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
    std::vector<cmsghdr> controlStore(1 + controlLength / sizeof(cmsghdr) + 1);
    std::memcpy(controlStore.data(), rest.data() + (rest.empty() ? 0 : 1), controlLength);
    std::string_view quoted = rest.empty() ? rest : rest.substr(1 + controlLength);
    std::vector<char> quotedCopy(quoted.begin(), quoted.end());
    iovec io{quotedCopy.data(), quotedCopy.size()};
    msghdr message{};
    message.msg_name = name.empty() ? nullptr : name.data();
    message.msg_namelen = static_cast<socklen_t>(name.size());
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = controlLength == 0 ? nullptr : controlStore.data();
    message.msg_controllen = controlLength;
    ErrorQueue::Packet packet{};
    packet.peer.s_addr = htonl(0x0A4D0102);
    packet.peerPort = htons(80);
    packet.localPort = htons(40000);
    for (bool tcp : {false, true}) {
        packet.tcp = tcp;
        auto entry = ErrorQueue::entryIn(message, quotedCopy.size(), packet);
        if (entry) {
            sockaddr_in destination;
            Fuzz::expect(name.size() >= sizeof destination, "an entry names where it went");
            std::memcpy(&destination, name.data(), sizeof destination);
            Fuzz::expect(destination.sin_addr.s_addr == packet.peer.s_addr &&
                             destination.sin_port == packet.peerPort,
                         "an entry taken is about a packet to the peer");
        }
    }
    return 0;
}
