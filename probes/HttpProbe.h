#pragma once

#include "base/PollFunction.h"
#include "model/TickRecord.h"

#include <string>

// The HTTP GET probe: one GET of http://host/ within the mode's time limit, never from a cache;
// only status 200 counts. A request that fails logs the client's own text.
class HttpProbe {
  public:
    // Every wait on the network goes through wait.
    static ProbeOutcome probe(const std::string& host, const PollFunction& wait);
};
