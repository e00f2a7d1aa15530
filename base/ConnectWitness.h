#pragma once

#include "base/FailureClass.h"
#include "base/PollFunction.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

// What the kernel's evidence adds to a failure: a better class, and the address it names (a
// firewall, a router, a neighbour that did not answer); empty for none.
struct FailureFinding {
    FailureClass failure;
    std::string hop;
};

// Watches one TCP connection to a server for what the kernel learns of it, on behalf of code
// that makes the connection but may not read that evidence itself (the session layer knows
// sockets, not routing tables). Told of the connect as it starts, it gives the wait to use
// while the connection lives; told of a failure, it says what the evidence adds.
class ConnectWitness {
  public:
    virtual ~ConnectWitness() = default;
    // A TCP connect to peer has started on socket: the wait to use from now on, in place of
    // wait. The socket must have been given to prepare before connect().
    virtual PollFunction watch(int socket, const sockaddr_in& peer, PollFunction wait) = 0;
    // Called on a new socket before its connect(): asks the kernel to keep its ICMP errors.
    virtual void prepare(int socket) = 0;
    // The connect, or the exchange on the watched socket, failed with failure; stage says how
    // far a timed-out one got ("connect", "answer", "midway"), empty for a failure that is not
    // a timeout. A better class and the address it names, or nothing to add. The socket must
    // still be open.
    virtual std::optional<FailureFinding> judge(FailureClass failure, std::string_view stage) = 0;
};
