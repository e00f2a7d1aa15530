#pragma once

#include "PollFunction.h"
#include "TickRecord.h"

#include <functional>
#include <memory>
#include <string>

class TorvoPGSessionDelegate;

// The SQL select probe: a new PostgreSQL session to host on the mode's port and database,
// without TLS, within the mode's limits; SELECT 1, then close. A connect that fails logs the
// session's error text; the session logs the rest itself.
class SelectProbe {
  public:
    // Every wait on the network goes through wait; the session reports its failures to delegate.
    // errorFlagSet is read once the session is closed: a delegate's latch that fails the tick
    // of a good statement.
    static ProbeOutcome probe(const std::string& host, const PollFunction& wait,
                              std::shared_ptr<TorvoPGSessionDelegate> delegate,
                              const std::function<bool()>& errorFlagSet);
};
