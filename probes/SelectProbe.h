#pragma once

#include "base/FailureClass.h"
#include "base/PollFunction.h"
#include "model/TickRecord.h"
#include "pgsession/TorvoPGConnectionSettings.h"
#include "pgsession/TorvoPGSession.h"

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

    // The test host's database as the probe (and the diagnosis) reaches it: the mode's port and
    // database, no TLS, the mode's limit on the connect and on the statement.
    static std::shared_ptr<TorvoPGConnectionSettings> settings(const std::string& host);
    // A session with those settings that waits through wait and reads the kernel's evidence
    // on a failed connect.
    static std::shared_ptr<TorvoPGSession> session(const std::string& host,
                                                   const PollFunction& wait);
    // outcome with what the session's failure named: the hop, a timeout's stage.
    static ProbeOutcome withEvidence(const TorvoPGSession& session, ProbeOutcome outcome);
    // What a session whose connect failed tells: its class and text, the SQLSTATE in front.
    static ProbeOutcome loginOutcome(const TorvoPGSession& session);
    // What SELECT 1 on session gave, answer being its result.
    static ProbeOutcome selectOutcome(const TorvoPGSession& session,
                                      const std::shared_ptr<TorvoPGResult>& answer);
};
