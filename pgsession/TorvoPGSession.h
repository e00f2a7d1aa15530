#pragma once

#include "base/Deadline.h"
#include "base/FailureClass.h"
#include "base/TextFormat.h"
#include "pgsession/AtomicProperty.h"
#include "pgsession/ConnectTarget.h"
#include "pgsession/ServerConnector.h"
#include "pgsession/TorvoPGConnectionSettings.h"
#include "pgsession/TorvoPGResult.h"
#include "pgsession/TorvoPGSessionDelegate.h"

#include <memory>
#include <optional>
#include <string>

typedef struct pg_conn PGconn;
class LoginRelay;
class StatementRun;
struct LoginVerdict;

// At most one libpq connection, opened from connection settings. Executes one SQL text at a
// time; a query that fails because the connection was lost is retried once after one reset.
// Any failed query leaves the session disconnected. Progress goes to TorvoLogger::debug.
//
// Every wait is bounded by the settings' connect_timeout (libpq's rule: 1 counts as 2, 0 or
// missing means no limit): a connect or reset as a whole, whatever the server sends, and each
// statement. A statement that runs out of time is abandoned, its connection closed, and the
// delegate told sessionFatallyDisconnected; it is not retried. Server notices go to the log,
// at most ten per connection.
//
// A connection over TCP is opened by the session itself and libpq logs in through a
// LoginRelay, which reads every server message whole before libpq may act on it: a request for
// the password in clear text, or a SCRAM iteration count that would outlast the limit, is
// refused there. libpq would look a password file line up with the relay's port, so the
// session reads the file itself (PasswordFile) with the server's host and port when neither the
// connection string nor PGPASSWORD gives a password. Why a connect failed is judged from the
// errno, the server's SQLSTATE and libpq's state, never from words. One TCP host per
// connection string (no host lists); a Unix-domain socket is connected by libpq directly.
//
// The session finishes every handle it holds: a handle left in the down state is finished when
// a new connect replaces it and when the session is destroyed.
//
// The session drives the connect and the relay; ConnectTarget reads the connection string,
// LoginVerdict judges a connect that failed, StatementRun runs a statement and owns its results.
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
    // time), as the server and libpq wrote it: a server may write its texts in any encoding
    // (Latin-1 says "f\xfcr"), and a text is kept whatever its bytes; the log writes what is not
    // UTF-8 as \xHH, a record and the screen as U+FFFD.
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
    std::optional<FailureClass> lastFailure() const { return lastFailure_; }
    // The SQLSTATE that ended the last connect or execute, empty for none.
    const std::string& lastSqlstate() const { return lastSqlstate_; }
    // How many results the last statement's answer held (one for a single statement).
    int lastResultCount() const { return lastResultCount_; }
    // The server's error text for the last statement that failed while connected.
    const Text& lastStatementError() const { return lastStatementError_; }

    // Every wait of the session goes through wait (poll(2) unless set): a program with a window
    // sets one that keeps the window served while the session waits on the network.
    void setPollFunction(PollFunction wait) { poll_ = std::move(wait); }
    // Watches each TCP connection to the server and judges its failures with what the kernel
    // knows (see ConnectWitness); none by default.
    void setConnectWitness(std::shared_ptr<ConnectWitness> witness) {
        witness_ = std::move(witness);
    }
    // The address the kernel's evidence named for the last failure; empty for none.
    const std::string& lastHop() const { return lastHop_; }
    // How far the last exchange that ran out of time got: "connect" (no answer to the TCP
    // connect), "answer" (connected, then silence); empty when it did not run out of time.
    const std::string& lastStage() const { return lastStage_; }

    // Bounds a login through the relay when the settings set no limit: a server that trickles
    // its messages cannot hold the caller for ever.
    static constexpr double unlimitedLoginSeconds = 15;

    // The limit that bounds a connect and each statement, in seconds; missing for none.
    std::optional<double> timeLimit() const { return target_.limit(); }

  private:
    enum class Connecting { Finished, TimedOut, NotStarted };
    struct ConnectionCloser {
        void operator()(PGconn* connection) const;
    };

    bool canConnectWith(const std::shared_ptr<TorvoPGConnectionSettings>& settings);
    // Starts a connect (or with a handle already there, a reset) and drives it to its end
    // by the deadline.
    Connecting startAndFinish(const std::string& conninfo, const Deadline& deadline);
    // Takes the handle of a connect that libpq has started; false when it failed at once.
    bool adopt(PGconn* started);
    Connecting finishConnecting(bool reset, const Deadline& deadline);
    // Waits until fd is ready for events or the deadline passes, moving the relay's bytes
    // meanwhile.
    Deadline::Wait waitFor(int fd, short events, const Deadline& deadline);
    // Stores why a started connect failed, in libpq's words or the session's own.
    void judgeFailedConnect(Connecting outcome);
    // The relay of a relayed connection, else null.
    const LoginRelay* relay() const;
    void take(const LoginVerdict& verdict);
    // Connected, then no answer in time: a timeout, unless the witness saw packets lost.
    void timedOutAnswering();
    // libpq's text with the relay's loopback address replaced by the server's.
    std::string serverText(std::string text) const;
    // Runs sql once within the limit; the count of its results is kept.
    StatementRun runStatement(const std::string& sql);
    void logTimeout(const std::string& sql) const;
    static void receiveNotice(void* session, const char* message);
    std::string description() const;

    std::unique_ptr<PGconn, ConnectionCloser> connection_;
    // The session's own error text, in place of libpq's, after a connect that it ended.
    std::optional<std::string> ownError_;
    std::optional<FailureClass> lastFailure_;
    std::string lastSqlstate_;
    Text lastStatementError_;
    int lastResultCount_ = 0;
    ConnectTarget target_;
    std::unique_ptr<LoginRelay> relay_;
    PollFunction poll_ = ::poll;
    std::shared_ptr<ConnectWitness> witness_;
    Deadline deadline_ = Deadline::after(std::nullopt); // the last connect's
    std::string lastHop_;
    std::string lastStage_;
    int noticesLogged_ = 0;
    int noticesDropped_ = 0;
    AtomicProperty<Text> connectionError_;
    AtomicProperty<std::shared_ptr<TorvoPGConnectionSettings>> connectionSettings_;
    AtomicProperty<std::shared_ptr<TorvoPGSessionDelegate>> delegate_;
};
