#pragma once

#include "TickRecord.h"
#include "platform/ReachabilityFlags.h"

#include <optional>
#include <string>

// The reachability probe: whether the kernel has a usable route to host now; nothing is sent
// to it. A tick that counts -1 logs the words of the reading that decided it ("No Connection").
class ReachabilityProbe {
  public:
    // A tick's outcome, and the route reading that decided it; none when no reachability
    // target could be made for the name.
    struct Reading {
        ProbeOutcome outcome;
        std::optional<platform::ReachabilityFlags::Route> route;
    };
    static Reading probe(const std::string& host);
};
