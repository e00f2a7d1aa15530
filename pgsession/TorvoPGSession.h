#pragma once

#include "AtomicProperty.h"
#include "AuthenticationGuard.h"
#include "TextFormat.h"
#include "TorvoPGConnectionSettings.h"
#include "TorvoPGResult.h"
#include "TorvoPGSessionDelegate.h"

#include <memory>
#include <optional>
#include <string>

class Deadline;

// At most one libpq connection, opened from connection settings. Executes one SQL text at a
// time; a query that fails because the connection was lost is retried once after one reset.
// Any failed query leaves the session disconnected. Progress goes to TorvoLogger::debug.
//
// Every wait is bounded by the settings' connect_timeout (libpq's rule: 1 counts as 2, 0 or
// missing means no limit): a connect or reset as a whole, whatever the server sends, and each
// statement. A statement that runs out of time is abandoned, its connection closed, and the
// delegate told sessionFatallyDisconnected; it is not retried. Server notices go to the log,
// at most ten per connection. A server that asks for the password in clear text is refused
// before libpq can answer it (see AuthenticationGuard).
//
// The session finishes every handle it holds: a handle left in the down state is finished when
// a new connect replaces it and when the session is destroyed.
class TorvoPGSession {
  public:
    explicit TorvoPGSession(std::shared_ptr<TorvoPGConnectionSettings> connectionSettings);
    ~TorvoPGSession();
    TorvoPGSession(const TorvoPGSession&) = delete;
    TorvoPGSession& operator=(const TorvoPGSession&) = delete;

    bool connect();
    // A table for a query that succeeded, or null.
    std::shared_ptr<TorvoPGResult> execute(const std::string& sql);
    void disconnect();
    bool isConnected() const;
    // The current error text (libpq's, or the session's own for a connect that ran out of
    // time), missing when it is not UTF-8.
    Text lastError() const;
    Text uniqueSessionCacheKey() const;

    Text connectionError() const { return connectionError_.get(); }
    void setConnectionError(Text error) { connectionError_.set(std::move(error)); }
    std::shared_ptr<TorvoPGConnectionSettings> connectionSettings() const {
        return connectionSettings_.get();
    }
    void setConnectionSettings(std::shared_ptr<TorvoPGConnectionSettings> settings) {
        connectionSettings_.set(std::move(settings));
    }
    std::shared_ptr<TorvoPGSessionDelegate> delegate() const { return delegate_.get(); }
    void setDelegate(std::shared_ptr<TorvoPGSessionDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }

    bool canConnect();
    bool evaluateConnection();
    void closeConnection();
    bool resetConnection();
    // Runs sql once; stores libpq's result (possibly null) in *resultPlace, also on failure.
    bool attemptToExecuteQueryWithPGResult(const std::string& sql, PGresult** resultPlace);

    // Why the last connect or execute failed, judged where it failed: the server's SQLSTATE
    // during the login, the socket error, the session's own limits.
    enum class Failure {
        None,
        Refused,
        NoRoute,
        Timeout,
        Reset,
        Auth,
        Database,
        Query,
        Lost,
        Other
    };
    Failure lastFailure() const { return lastFailure_; }
    // The server's error text for the last statement that failed while connected.
    const Text& lastStatementError() const { return lastStatementError_; }

    // The limit that bounds a connect and each statement, in seconds; missing for none.
    std::optional<double> timeLimit() const { return limit_; }

  private:
    enum class Attempt { Succeeded, Failed, TimedOut };
    enum class Connecting { Finished, TimedOut, Refused };
    struct ConnectionCloser {
        void operator()(PGconn* connection) const;
    };

    bool canConnectWith(const std::shared_ptr<TorvoPGConnectionSettings>& settings);
    // Drives a started connect or reset to its end within the limit, refusing a server that
    // asks for the password in clear text.
    Connecting finishConnecting(PostgresPollingStatusType (*poll)(PGconn*),
                                const Deadline& deadline);
    // Stores the reason a connect ended early, after the server's name as libpq writes it.
    void failConnecting(Connecting outcome);
    Attempt runStatement(const std::string& sql, PGresult** resultPlace);
    void logTimeout(const std::string& sql) const;
    static void receiveNotice(void* session, const char* message);
    std::string description() const;

    std::unique_ptr<PGconn, ConnectionCloser> connection_;
    std::optional<double> limit_;
    // The session's own error text, in place of libpq's, after a connect that it ended.
    std::optional<std::string> ownError_;
    Failure connectFailure(Connecting outcome) const;
    Failure lastFailure_ = Failure::None;
    Text lastStatementError_;
    AuthenticationGuard::Seen seen_;
    int noticesLogged_ = 0;
    int noticesDropped_ = 0;
    AtomicProperty<Text> connectionError_;
    AtomicProperty<std::shared_ptr<TorvoPGConnectionSettings>> connectionSettings_;
    AtomicProperty<std::shared_ptr<TorvoPGSessionDelegate>> delegate_;
};
