#pragma once

#include "base/FailureClass.h"
#include "pgsession/ServerConnector.h"

#include <optional>
#include <string>

struct pg_conn;
typedef struct pg_conn PGconn;
class ConnectTarget;
class LoginRelay;

// Why a connect failed, judged from what does not change with the server's language: the
// socket's errno, the SQLSTATE the relay read during the login, the relay's own refusals and
// libpq's state; with the session's own error text where libpq's would be missing or wrong.
struct LoginVerdict {
    FailureClass failure = FailureClass::Other;
    // In place of libpq's error text; missing to keep libpq's.
    std::optional<std::string> text;

    // The server could not be reached.
    static LoginVerdict unreached(const ServerConnector::Result& server);
    // A connect that libpq started and that ended without a connection (timedOut: at the
    // session's limit). relay is the one the login went through, null for libpq alone.
    static LoginVerdict ofLogin(bool timedOut, const ConnectTarget& target, const LoginRelay* relay,
                                const PGconn* connection);
};
