#include "pgsession/TorvoPGSession.h"

#include "base/Deadline.h"
#include "pgsession/LoginRelay.h"
#include "pgsession/LoginVerdict.h"
#include "pgsession/ServerConnector.h"
#include "pgsession/StatementRun.h"
#include "pgsession/TlsAdmission.h"
#include "pgsession/TorvoLogger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <libpq-fe.h>
#include <poll.h>
#include <vector>

namespace {

constexpr int noticesPerConnection = 10;

// A server's SQLSTATE as it may be shown: five digits or capitals, else nothing.
std::string shownSqlstate(const std::string& code) {
    bool wellFormed = code.size() == 5 && std::all_of(code.begin(), code.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
                      });
    return wellFormed ? code : std::string();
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
        return ownError_;
    }
    return serverText(PQerrorMessage(connection_.get()));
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
    lastFailure_ = std::nullopt;
    lastSqlstate_.clear();
    lastHop_.clear();
    lastStage_.clear();
    target_ = ConnectTarget(conninfo);
    if (target_.error()) {
        take({FailureClass::Other, target_.error()});
        return evaluateConnection();
    }
    Connecting outcome = startAndFinish(conninfo, target_.connectDeadline());
    if (!isConnected()) {
        judgeFailedConnect(outcome);
    }
    return evaluateConnection();
}

TorvoPGSession::Connecting TorvoPGSession::startAndFinish(const std::string& conninfo,
                                                          const Deadline& deadline) {
    deadline_ = deadline;
    bool reset = connection_ != nullptr;
    if (!target_.relayed()) {
        bool started =
            reset ? PQresetStart(connection_.get()) != 0 : adopt(PQconnectStart(conninfo.c_str()));
        return started ? finishConnecting(reset, deadline) : Connecting::Finished;
    }
    ServerConnector::Result server = ServerConnector::open(
        target_.host(), target_.hostaddr(), target_.port(), deadline, poll_, witness_.get());
    lastHop_ = server.hop;
    if (server.timedOut) {
        lastStage_ = "connect";
    }
    target_.setAddress(server.address);
    if (!server.socket.valid()) {
        take(LoginVerdict::unreached(server));
        return Connecting::NotStarted;
    }
    std::string relayError;
    if (!relay_ && !(relay_ = LoginRelay::listen(&relayError))) {
        take({FailureClass::Other, target_.identity() + relayError + "\n"});
        return Connecting::NotStarted;
    }
    bool started = false;
    if (reset) {
        started = PQresetStart(connection_.get()) != 0;
    } else {
        // libpq speaks to the relay in the server's place.
        std::vector<ConnectTarget::Option> options = target_.relayOptions(relay_->port());
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (const auto& [keyword, value] : options) {
            keywords.push_back(keyword.c_str());
            values.push_back(value.c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        started = adopt(PQconnectStartParams(keywords.data(), values.data(), 0));
    }
    if (!started) {
        // libpq gave up before it reached the relay (no socket, no memory): nothing the server
        // did, so libpq's text says what.
        take({FailureClass::Other, std::nullopt});
        return Connecting::NotStarted;
    }
    // Without a limit the login is still bounded: the relay gives up on a server that trickles.
    Deadline login = target_.limit() ? deadline : Deadline::after(unlimitedLoginSeconds);
    int attached =
        relay_->attach(PQsocket(connection_.get()), std::move(server.socket), login, login);
    if (attached == ETIMEDOUT) {
        return Connecting::TimedOut;
    }
    if (attached != 0) {
        take({FailureClass::Other, target_.identity() +
                                       "the login relay could not take libpq's connection: " +
                                       std::strerror(attached) + "\n"});
        return Connecting::NotStarted;
    }
    return finishConnecting(reset, deadline);
}

bool TorvoPGSession::adopt(PGconn* started) {
    connection_.reset(started);
    if (!connection_ || PQstatus(connection_.get()) == CONNECTION_BAD) {
        return false;
    }
    PQsetNoticeProcessor(connection_.get(), receiveNotice, this);
    return true;
}

TorvoPGSession::Connecting TorvoPGSession::finishConnecting(bool reset, const Deadline& deadline) {
    PGconn* connection = connection_.get();
    PostgresPollingStatusType (*poll)(PGconn*) = reset ? PQresetPoll : PQconnectPoll;
    // A started connect first waits for the socket to become writable.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (waitFor(PQsocket(connection), events, deadline) == Deadline::Wait::Expired) {
            return Connecting::TimedOut;
        }
        // libpq may take several messages in one call; the deadline is checked between calls.
        state = poll(connection);
        if (deadline.expired() && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
            return Connecting::TimedOut;
        }
    }
    return Connecting::Finished;
}

Deadline::Wait TorvoPGSession::waitFor(int fd, short events, const Deadline& deadline) {
    if (fd < 0) {
        return Deadline::Wait::Failed;
    }
    std::vector<pollfd> waits;
    for (;;) {
        waits.assign(1, pollfd{fd, events, 0});
        bool relaying = relay_ && relay_->active();
        int timeout = deadline.pollTimeout();
        if (timeout == 0) {
            return Deadline::Wait::Expired;
        }
        if (relaying) {
            relay_->addWaits(waits);
            int relayTimeout = relay_->pollTimeout();
            if (relayTimeout >= 0 && (timeout < 0 || relayTimeout < timeout)) {
                timeout = relayTimeout;
            }
        }
        int n = poll_(waits.data(), waits.size(), timeout);
        if (n < 0 && errno != EINTR) {
            return Deadline::Wait::Failed;
        }
        if (relaying) {
            relay_->pump(&waits[1]);
        }
        if (n > 0 && waits[0].revents != 0) {
            return Deadline::Wait::Ready;
        }
    }
}

const LoginRelay* TorvoPGSession::relay() const {
    return target_.relayed() ? relay_.get() : nullptr;
}

void TorvoPGSession::judgeFailedConnect(Connecting outcome) {
    if (outcome == Connecting::NotStarted) {
        return; // judged where the server could not be reached
    }
    take(LoginVerdict::ofLogin(outcome == Connecting::TimedOut, target_, relay(),
                               connection_.get()));
    if (outcome == Connecting::TimedOut) {
        timedOutAnswering();
    }
    // Refused at its pg_hba.conf without TLS: the server may admit the role over TLS alone.
    if (lastFailure_ == FailureClass::LoginDenied && relay() &&
        !relay()->state().authenticationAsked && !target_.user().empty() &&
        TlsAdmission::ask(target_.address(), target_.port(), target_.user(), target_.database(),
                          deadline_, poll_) == TlsAdmission::Answer::Admitted) {
        lastFailure_ = FailureClass::TlsRequired;
    }
    lastSqlstate_ = relay() ? shownSqlstate(relay()->state().sqlstate) : std::string();
}

void TorvoPGSession::timedOutAnswering() {
    lastFailure_ = FailureClass::Timeout;
    lastStage_ = "answer";
    if (witness_ && target_.relayed()) {
        if (auto finding = witness_->judge(FailureClass::Timeout, lastStage_)) {
            lastFailure_ = finding->failure;
            lastHop_ = finding->hop;
        }
    }
}

void TorvoPGSession::take(const LoginVerdict& verdict) {
    lastFailure_ = verdict.failure;
    if (verdict.text) {
        ownError_ = verdict.text;
    }
}

std::string TorvoPGSession::serverText(std::string text) const {
    return relay() ? target_.serverText(std::move(text), relay_->port()) : text;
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
    if (relay_) {
        relay_->close();
    }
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
    Connecting outcome = startAndFinish("", Deadline::after(target_.limit()));
    if (!isConnected()) {
        judgeFailedConnect(outcome);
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
    StatementRun run = runStatement(sql);
    *resultPlace = run.release();
    return run.outcome() == StatementRun::Outcome::Succeeded;
}

StatementRun TorvoPGSession::runStatement(const std::string& sql) {
    StatementRun run(connection_.get(), sql, Deadline::after(target_.limit()),
                     [this](int fd, short events, const Deadline& deadline) {
                         return waitFor(fd, events, deadline);
                     });
    lastResultCount_ = run.resultCount();
    return run;
}

void TorvoPGSession::logTimeout(const std::string& sql) const {
    TorvoLogger::debug(TextFormat::format("Statement timed out after %g s: %s",
                                          target_.limit().value_or(0), sql.c_str()));
}

std::shared_ptr<TorvoPGResult> TorvoPGSession::execute(const std::string& sql) {
    if (!isConnected()) {
        TorvoLogger::debug(TextFormat::format(
            "Refusing to execute a query when we're not connected. Query is %s", sql.c_str()));
        return nullptr;
    }
    auto start = std::chrono::steady_clock::now();
    lastFailure_ = std::nullopt;
    lastSqlstate_.clear();
    StatementRun run = runStatement(sql);
    if (run.outcome() == StatementRun::Outcome::TimedOut) {
        timedOutAnswering();
        logTimeout(sql);
        if (auto receiver = delegate()) {
            receiver->sessionFatallyDisconnected();
        }
        // Abandoned without a cancel request: libpq's cancel has no time limit of its own.
        closeConnection();
        return nullptr;
    }
    if (run.outcome() == StatementRun::Outcome::Failed) {
        if (isConnected()) {
            lastFailure_ = FailureClass::Query;
            lastSqlstate_ = shownSqlstate(run.sqlstate());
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
        run = runStatement(sql);
        if (run.outcome() != StatementRun::Outcome::Succeeded) {
            bool timedOut = run.outcome() == StatementRun::Outcome::TimedOut;
            lastFailure_ = timedOut ? FailureClass::Timeout : FailureClass::Lost;
            if (timedOut) {
                logTimeout(sql);
            }
            TorvoLogger::debug("Reset failed.");
            if (auto receiver = delegate()) {
                receiver->sessionFatallyDisconnected();
            }
            if (timedOut) {
                closeConnection();
            } else {
                disconnect();
            }
            return nullptr;
        }
        TorvoLogger::debug("Reset successful.");
    }
    auto table = std::make_shared<TorvoPGResult>(run.release());
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    TorvoLogger::debug(
        TextFormat::format("%gms to execute %s", elapsed.count() * 1000.0, sql.c_str()));
    return table;
}
