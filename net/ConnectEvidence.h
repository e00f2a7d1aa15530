#pragma once

#include "base/FailureClass.h"

#include <netinet/in.h>
#include <optional>
#include <string>

// What the kernel knows of a TCP connect or exchange that failed, read from its socket and the
// routing tables after the failure only (nothing is read on success): the ICMP error queued on
// the socket (it needs ErrorQueue::enable before connect) and, for a timeout or an unreachable
// host, the next hop's neighbour entry and the link's carrier.
class ConnectEvidence {
  public:
    // socket is the failed attempt's, still open; peer where it went; failure the class the
    // errno or the time limit gave. A better class with the hop it names, or nothing to add.
    static std::optional<FailureFinding> judge(int socket, const sockaddr_in& peer,
                                               FailureClass failure);
};
