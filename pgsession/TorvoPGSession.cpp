#include "TorvoPGSession.h"

#include "AuthenticationGuard.h"
#include "Deadline.h"
#include "TorvoLogger.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int noticesPerConnection = 10;

bool isCopyState(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// The connect_timeout value libpq took from the connection string (or its environment).
Text connectTimeoutOption(PGconn* connection) {
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(connection),
                                                                         PQconninfoFree);
    for (PQconninfoOption* option = options.get(); option && option->keyword; ++option) {
        if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val) {
            return std::string(option->val);
        }
    }
    return std::nullopt;
}

// An integer as libpq reads one: blanks around it allowed, nothing else.
std::optional<int> parseInteger(const char* text) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
    }
    if (*end != '\0') {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace

void TorvoPGSession::ConnectionCloser::operator()(PGconn* connection) const {
    PQfinish(connection);
}

TorvoPGSession::TorvoPGSession(std::shared_ptr<TorvoPGConnectionSettings> connectionSettings) {
    setConnectionSettings(std::move(connectionSettings));
}

TorvoPGSession::~TorvoPGSession() = default;

std::string TorvoPGSession::description() const {
    auto settings = connectionSettings();
    return settings ? settings->connectionDescription() : "(null)";
}

bool TorvoPGSession::isConnected() const {
    return connection_ && PQstatus(connection_.get()) == CONNECTION_OK;
}

Text TorvoPGSession::lastError() const {
    if (ownError_) {
        return TextFormat::fromUtf8(ownError_->c_str());
    }
    return TextFormat::fromUtf8(PQerrorMessage(connection_.get()));
}

Text TorvoPGSession::uniqueSessionCacheKey() const {
    auto settings = connectionSettings();
    return settings ? settings->uniqueSessionCacheKey() : std::nullopt;
}

bool TorvoPGSession::canConnect() {
    return canConnectWith(connectionSettings());
}

bool TorvoPGSession::canConnectWith(const std::shared_ptr<TorvoPGConnectionSettings>& settings) {
    if (isConnected()) {
        TorvoLogger::debug(TextFormat::format(
            "Bypassing connection to %s because a connection is already established",
            description().c_str()));
        return true;
    }
    if (!settings) {
        TorvoLogger::debug("Refusing to connect with nil connectionSettings object.");
        return false;
    }
    return true;
}

bool TorvoPGSession::connect() {
    // Read once: another thread may replace or clear the settings meanwhile.
    auto settings = connectionSettings();
    if (!canConnectWith(settings)) {
        return false;
    }
    if (isConnected()) {
        return true;
    }
    std::string conninfo = settings->pgConnectionString();
    // A handle left in the down state is finished rather than leaked.
    closeConnection();
    noticesLogged_ = 0;
    noticesDropped_ = 0;
    lastFailure_ = Failure::None;
    Connecting outcome = Connecting::Finished;
    seen_ = {};
    connection_.reset(PQconnectStart(conninfo.c_str()));
    if (connection_ && PQstatus(connection_.get()) != CONNECTION_BAD) {
        PQsetNoticeProcessor(connection_.get(), receiveNotice, this);
        limit_.reset();
        Text timeout = connectTimeoutOption(connection_.get());
        std::optional<int> seconds = timeout ? parseInteger(timeout->c_str()) : 0;
        if (!seconds) {
            // What libpq's own blocking connect says of such a value.
            ownError_ = TextFormat::format(
                "invalid integer value \"%s\" for connection option \"connect_timeout\"\n",
                timeout->c_str());
            return evaluateConnection();
        }
        if (*seconds > 0) {
            limit_ = *seconds < 2 ? 2.0 : *seconds;
        }
        outcome = finishConnecting(PQconnectPoll, Deadline::after(limit_));
        failConnecting(outcome);
    }
    bool connected = evaluateConnection();
    if (!connected) {
        lastFailure_ = connectFailure(outcome);
    }
    return connected;
}

TorvoPGSession::Failure TorvoPGSession::connectFailure(Connecting outcome) const {
    if (outcome == Connecting::TimedOut) {
        return Failure::Timeout;
    }
    if (outcome == Connecting::Refused) {
        return Failure::Auth;
    }
    // The server's SQLSTATE holds whatever language its texts are in.
    const std::string& state = seen_.sqlstate;
    if (!state.empty()) {
        if (state.starts_with("28")) {
            return Failure::Auth; // invalid password or authorization
        }
        if (state == "3D000" || state == "55000") {
            return Failure::Database; // no such database, or not accepting connections
        }
        return Failure::Other;
    }
    if (seen_.passwordRequested) {
        return Failure::Auth; // asked for a password that could not be given
    }
    // Before the server said anything: the socket's error, as libpq wrote it in this locale.
    std::string text = connectionError().value_or("");
    auto mentions = [&text](int error) {
        return text.find(std::strerror(error)) != std::string::npos;
    };
    if (mentions(ECONNREFUSED)) {
        return Failure::Refused;
    }
    if (mentions(ENETUNREACH) || mentions(EHOSTUNREACH)) {
        return Failure::NoRoute;
    }
    if (mentions(ETIMEDOUT)) {
        return Failure::Timeout;
    }
    // libpq's own text when the peer hung up during the login (English unless translated).
    if (text.find("server closed the connection unexpectedly") != std::string::npos) {
        return Failure::Reset;
    }
    return Failure::Other;
}

TorvoPGSession::Connecting
TorvoPGSession::finishConnecting(PostgresPollingStatusType (*poll)(PGconn*),
                                 const Deadline& deadline) {
    PGconn* connection = connection_.get();
    // A started connect first waits for the socket to become writable.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (deadline.waitFor(PQsocket(connection), events) == Deadline::Wait::Expired) {
            return Connecting::TimedOut;
        }
        ConnStatusType stage = PQstatus(connection);
        bool plain = PQsslInUse(connection) == 0 && PQgssEncInUse(connection) == 0;
        if (state == PGRES_POLLING_READING && plain &&
            (stage == CONNECTION_AWAITING_RESPONSE || stage == CONNECTION_SSL_STARTUP ||
             stage == CONNECTION_GSS_STARTUP)) {
            auto verdict = AuthenticationGuard::inspect(
                PQsocket(connection), stage != CONNECTION_AWAITING_RESPONSE, seen_);
            if (verdict == AuthenticationGuard::Verdict::Refuse) {
                return Connecting::Refused;
            }
            if (verdict == AuthenticationGuard::Verdict::WaitForMore) {
                // The rest of the message is on its way; the socket stays readable meanwhile.
                usleep(5000);
                continue;
            }
        }
        // libpq may take several messages in one call; the deadline is checked between calls.
        state = poll(connection);
        if (deadline.expired() && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
            return Connecting::TimedOut;
        }
    }
    return Connecting::Finished;
}

void TorvoPGSession::failConnecting(Connecting outcome) {
    if (outcome == Connecting::Finished) {
        return;
    }
    // libpq has already named the server it was talking to; the reason follows, as libpq's
    // own blocking connect writes it.
    std::string error = PQerrorMessage(connection_.get());
    if (error.empty()) {
        error = TextFormat::format("connection to server at \"%s\", port %s failed: ",
                                   PQhost(connection_.get()), PQport(connection_.get()));
    }
    ownError_ = error + (outcome == Connecting::TimedOut
                             ? "timeout expired\n"
                             : "the server asked for the password in clear text; netcheck "
                               "refused to send it\n");
}

bool TorvoPGSession::evaluateConnection() {
    if (isConnected()) {
        TorvoLogger::debug(
            TextFormat::format("Successfully connected to %s", description().c_str()));
        return true;
    }
    setConnectionError(lastError());
    TorvoLogger::debug(TextFormat::format("There was an error connecting to %s: %s",
                                          description().c_str(),
                                          TextFormat::object(connectionError())));
    closeConnection();
    return false;
}

void TorvoPGSession::closeConnection() {
    connection_.reset();
    ownError_.reset();
    if (noticesDropped_ > 0) {
        TorvoLogger::debug(TextFormat::format("Dropped %d more server notices", noticesDropped_));
        noticesDropped_ = 0;
    }
}

void TorvoPGSession::disconnect() {
    if (!isConnected()) {
        return;
    }
    TorvoLogger::debug(TextFormat::format("Disconnected from %s", description().c_str()));
    closeConnection();
}

bool TorvoPGSession::resetConnection() {
    if (!connection_) {
        return false;
    }
    seen_ = {};
    if (PQresetStart(connection_.get()) != 0) {
        failConnecting(finishConnecting(PQresetPoll, Deadline::after(limit_)));
    }
    return evaluateConnection();
}

void TorvoPGSession::receiveNotice(void* session, const char* message) {
    auto* self = static_cast<TorvoPGSession*>(session);
    if (self->noticesLogged_ >= noticesPerConnection) {
        ++self->noticesDropped_;
        return;
    }
    ++self->noticesLogged_;
    std::string text = message;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    TorvoLogger::debug(TextFormat::format("Server notice: %s", text.c_str()));
}

bool TorvoPGSession::attemptToExecuteQueryWithPGResult(const std::string& sql,
                                                       PGresult** resultPlace) {
    return runStatement(sql, resultPlace) == Attempt::Succeeded;
}

TorvoPGSession::Attempt TorvoPGSession::runStatement(const std::string& sql,
                                                     PGresult** resultPlace) {
    *resultPlace = nullptr;
    PGconn* connection = connection_.get();
    // Like PQexec: no result when there is no connection or the text cannot be sent. The
    // connection stays non-blocking; only this session uses it.
    if (connection == nullptr || PQsetnonblocking(connection, 1) != 0 ||
        PQsendQuery(connection, sql.c_str()) == 0) {
        return Attempt::Failed;
    }
    Deadline deadline = Deadline::after(limit_);
    bool broken = false;
    for (int unsent; !broken && (unsent = PQflush(connection)) != 0;) {
        Deadline::Wait wait = unsent < 0 ? Deadline::Wait::Failed
                                         : deadline.waitFor(PQsocket(connection), POLLIN | POLLOUT);
        if (wait == Deadline::Wait::Expired) {
            return Attempt::TimedOut;
        }
        // Reading while sending keeps a server that answers early from blocking both sides.
        broken = wait == Deadline::Wait::Failed || PQconsumeInput(connection) == 0;
    }
    // Results are gathered as PQexec gathers them: the last one counts, but a second error
    // does not replace the first.
    PGresult* last = nullptr;
    for (;;) {
        while (!broken && PQisBusy(connection)) {
            Deadline::Wait wait = deadline.waitFor(PQsocket(connection), POLLIN);
            if (wait == Deadline::Wait::Expired) {
                PQclear(last);
                return Attempt::TimedOut;
            }
            broken = wait == Deadline::Wait::Failed || PQconsumeInput(connection) == 0;
        }
        // After a failed read, asking libpq for a result it is still waiting for would block.
        PGresult* next = broken && PQisBusy(connection)
                             ? PQmakeEmptyPGresult(connection, PGRES_FATAL_ERROR)
                             : PQgetResult(connection);
        if (next == nullptr) {
            break;
        }
        if (last != nullptr && PQresultStatus(last) == PGRES_FATAL_ERROR &&
            PQresultStatus(next) == PGRES_FATAL_ERROR) {
            PQclear(next);
            next = last;
        } else {
            PQclear(last);
        }
        last = next;
        if (broken || isCopyState(PQresultStatus(last)) || PQstatus(connection) == CONNECTION_BAD) {
            break;
        }
    }
    *resultPlace = last;
    return PQresultStatus(last) != PGRES_FATAL_ERROR ? Attempt::Succeeded : Attempt::Failed;
}

void TorvoPGSession::logTimeout(const std::string& sql) const {
    TorvoLogger::debug(
        TextFormat::format("Statement timed out after %g s: %s", limit_.value_or(0), sql.c_str()));
}

std::shared_ptr<TorvoPGResult> TorvoPGSession::execute(const std::string& sql) {
    if (!isConnected()) {
        TorvoLogger::debug(TextFormat::format(
            "Refusing to execute a query when we're not connected. Query is %s", sql.c_str()));
        return nullptr;
    }
    auto start = std::chrono::steady_clock::now();
    PGresult* result = nullptr;
    lastFailure_ = Failure::None;
    Attempt attempt = runStatement(sql, &result);
    if (attempt == Attempt::TimedOut) {
        lastFailure_ = Failure::Timeout;
        logTimeout(sql);
        if (auto receiver = delegate()) {
            receiver->sessionFatallyDisconnected();
        }
        // Abandoned without a cancel request: libpq's cancel has no time limit of its own.
        closeConnection();
        return nullptr;
    }
    if (attempt == Attempt::Failed) {
        PQclear(result);
        if (isConnected()) {
            lastFailure_ = Failure::Query;
            Text error = lastError();
            lastStatementError_ = error;
            TorvoLogger::debug(TextFormat::format("SQL Error: %s", TextFormat::object(error)));
            if (auto receiver = delegate()) {
                receiver->sqlErrorReceived(error);
            }
            disconnect();
            return nullptr;
        }
        TorvoLogger::debug("Disconnect detected. Attempting to reset.");
        resetConnection();
        attempt = runStatement(sql, &result);
        if (attempt != Attempt::Succeeded) {
            lastFailure_ = attempt == Attempt::TimedOut ? Failure::Timeout : Failure::Lost;
            PQclear(result);
            if (attempt == Attempt::TimedOut) {
                logTimeout(sql);
            }
            TorvoLogger::debug("Reset failed.");
            if (auto receiver = delegate()) {
                receiver->sessionFatallyDisconnected();
            }
            if (attempt == Attempt::TimedOut) {
                closeConnection();
            } else {
                disconnect();
            }
            return nullptr;
        }
        TorvoLogger::debug("Reset successful.");
    }
    auto table = std::make_shared<TorvoPGResult>(result);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    TorvoLogger::debug(
        TextFormat::format("%gms to execute %s", elapsed.count() * 1000.0, sql.c_str()));
    return table;
}
