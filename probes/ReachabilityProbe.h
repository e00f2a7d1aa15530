#pragma once

#include "model/TickRecord.h"

#include <string>

// The reachability probe: whether the kernel has a usable route to host now; nothing is sent
// to it. A tick that counts -1 logs the words of the reading that decided it ("No Connection").
class ReachabilityProbe {
  public:
    // The tick's outcome, with the interface and source of the route reading that decided it.
    static ProbeOutcome probe(const std::string& host);
};
