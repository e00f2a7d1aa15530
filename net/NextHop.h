#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>

// The first hop of the kernel's route to a host, read over rtnetlink without sending anything:
// the neighbour the route hands packets to (its gateway, or the host itself on the link), the
// link it goes out on and whether that link has carrier, and what the neighbour table says of
// that neighbour: whether anyone on the link has answered for its address.
class NextHop {
  public:
    enum class Neighbour {
        Unknown,  // no entry: nothing was sent to it lately
        Answered, // it answered (reachable, stale, being checked, or fixed)
        Asking,   // the kernel asks for it and nobody has answered yet (INCOMPLETE)
        Failed,   // the kernel asked and nobody answered (FAILED)
        NotNeeded // the route needs no neighbour (loopback, this device's own address)
    };
    struct Reading {
        in_addr address{};    // the gateway, or the host itself
        bool gateway = false; // address is a router's, not the host's
        std::string interface;
        bool carrier = true; // the output link is up and has carrier
        Neighbour neighbour = Neighbour::Unknown;
    };

    // Missing when the kernel has no usable route to host.
    static std::optional<Reading> read(const in_addr& host);
    // Whether the neighbour is one nobody on the link answers for.
    static bool unanswered(Neighbour neighbour) {
        return neighbour == Neighbour::Asking || neighbour == Neighbour::Failed;
    }
    // NUD_* state bits as the kernel gives them, in the reading's terms.
    static Neighbour neighbourOf(uint16_t state);
};
