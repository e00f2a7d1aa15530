#pragma once

#include "FailureClass.h"
#include "TorvoPGConnectionSettings.h"
#include "TorvoPGSession.h"

#include <memory>
#include <string>

// The test host's database as the SQL probe and the diagnosis reach it: the connection
// settings, and the session's failures in the records' classes.
class DatabaseTarget {
  public:
    // Port 9567, kbtdata_zel_voting, no TLS, the probe's limit on the connect and statement.
    static std::shared_ptr<TorvoPGConnectionSettings> settings(const std::string& host);
    static FailureClass failureClass(TorvoPGSession::Failure failure);
};
