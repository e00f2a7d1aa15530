#pragma once

#include "base/TextFormat.h"

// Told by a TorvoPGSession about failed queries, synchronously on the session's thread.
class TorvoPGSessionDelegate {
  public:
    virtual ~TorvoPGSessionDelegate() = default;
    // A query failed while the connection stayed up; error is libpq's text (may be missing).
    virtual void sqlErrorReceived(const Text& error) = 0;
    // A query failed because the connection was lost, and the retry after one reset failed too.
    virtual void sessionFatallyDisconnected() = 0;
};
