#include "TorvoPGSession.h"

#include "Deadline.h"
#include "LoginInspector.h"
#include "LoginRelay.h"
#include "PasswordFile.h"
#include "ServerConnector.h"
#include "TorvoLogger.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <vector>

namespace {

constexpr int noticesPerConnection = 10;
// Where libpq meets the relay.
constexpr const char* relayAddress = "127.0.0.1";
// Given to libpq as its password file once the session has read the real one: a path below a
// character device names no file, so libpq never looks a password up with the relay's port.
constexpr const char* noPasswordFile = "/dev/null/";

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

bool isCopyState(ExecStatusType status) {
    return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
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

// A peer's first bytes in the words of an error: printable ASCII as it is, the rest as \xHH.
std::string shownBytes(std::string_view bytes) {
    std::string shown;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            shown.push_back(c);
        } else {
            shown += TextFormat::format("\\x%02x", byte);
        }
    }
    return shown;
}

TorvoPGSession::Failure failureOf(const ServerConnector::Result& server) {
    using Failure = TorvoPGSession::Failure;
    switch (server.failure) {
    case ServerConnector::Failure::Dns:
        return Failure::Dns;
    case ServerConnector::Failure::Timeout:
        return Failure::Timeout;
    case ServerConnector::Failure::Errno:
        switch (server.error) {
        case ECONNREFUSED:
            return Failure::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return Failure::NoRoute;
        case ENETDOWN:
            return Failure::NetworkDown;
        case ETIMEDOUT:
            return Failure::Timeout;
        default:
            return Failure::Other;
        }
    case ServerConnector::Failure::None:
        break;
    }
    return Failure::Other;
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
    return TextFormat::fromUtf8(serverText(PQerrorMessage(connection_.get())).c_str());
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
    if (!readTarget(conninfo)) {
        lastFailure_ = Failure::Other;
        return evaluateConnection();
    }
    Connecting outcome = startAndFinish(conninfo);
    if (!isConnected()) {
        judgeFailedConnect(outcome);
    }
    return evaluateConnection();
}

bool TorvoPGSession::readTarget(const std::string& conninfo) {
    char* parseError = nullptr;
    Options given(PQconninfoParse(conninfo.c_str(), &parseError), PQconninfoFree);
    if (!given) {
        ownError_ = parseError ? parseError : "out of memory\n";
        PQfreemem(parseError);
        return false;
    }
    // What libpq would use: the string's value, else its default (the environment's first).
    Options defaults(PQconndefaults(), PQconninfoFree);
    auto value = [&given, &defaults](const char* keyword) {
        for (const Options* options : {&given, &defaults}) {
            for (PQconninfoOption* option = options->get(); option && option->keyword; ++option) {
                if (std::strcmp(option->keyword, keyword) == 0 && option->val && *option->val) {
                    return std::string(option->val);
                }
            }
        }
        return std::string();
    };
    target_ = Target{value("host"), value("hostaddr"), value("port"), false, "", "", {}};
    limit_.reset();
    for (const char* keyword : {"connect_timeout", "port"}) {
        std::string text = value(keyword);
        std::optional<int> number = text.empty() ? 0 : parseInteger(text.c_str());
        if (!number) {
            // What libpq's own connect says of such a value.
            ownError_ =
                TextFormat::format("invalid integer value \"%s\" for connection option \"%s\"\n",
                                   text.c_str(), keyword);
            return false;
        }
        if (std::strcmp(keyword, "connect_timeout") == 0 && *number > 0) {
            limit_ = *number < 2 ? 2.0 : *number;
        }
    }
    for (const std::string* list : {&target_.host, &target_.hostaddr, &target_.port}) {
        if (list->find(',') != std::string::npos) {
            ownError_ = "a connection string with a list of hosts or ports is not supported; "
                        "name one server\n";
            return false;
        }
    }
    bool socketPath = target_.hostaddr.empty() &&
                      (target_.host.empty() || target_.host[0] == '/' || target_.host[0] == '@');
    target_.relayed = !socketPath;
    // What libpq would do, with the server's port in place of the relay's: the connection
    // string's password, else PGPASSWORD (both are value("password")), else the file.
    if (target_.relayed && value("password").empty()) {
        std::string user = value("user");
        std::string database = value("dbname");
        target_.passfile = PasswordFile::path(value("passfile"));
        target_.filePassword = PasswordFile::lookup(
            target_.passfile, {target_.host.empty() ? target_.hostaddr : target_.host, target_.port,
                               database.empty() ? user : database, user});
    }
    return true;
}

TorvoPGSession::Connecting TorvoPGSession::startAndFinish(const std::string& conninfo) {
    Deadline deadline = Deadline::after(limit_);
    bool reset = connection_ != nullptr;
    if (!target_.relayed) {
        if (!reset) {
            connection_.reset(PQconnectStart(conninfo.c_str()));
            if (!connection_ || PQstatus(connection_.get()) == CONNECTION_BAD) {
                return Connecting::Finished;
            }
            PQsetNoticeProcessor(connection_.get(), receiveNotice, this);
        } else if (PQresetStart(connection_.get()) == 0) {
            return Connecting::Finished;
        }
        return finishConnecting(reset ? PQresetPoll : PQconnectPoll, deadline);
    }
    ServerConnector::Result server =
        ServerConnector::open(target_.host, target_.hostaddr, target_.port, deadline, poll_);
    target_.address = server.address;
    if (!server.socket.valid()) {
        ownError_ = server.text;
        lastFailure_ = failureOf(server);
        return Connecting::NotStarted;
    }
    std::string relayError;
    if (!relay_ && !(relay_ = LoginRelay::listen(&relayError))) {
        ownError_ = ServerConnector::identity(target_.host, target_.address, target_.port) +
                    relayError + "\n";
        lastFailure_ = Failure::Other;
        return Connecting::NotStarted;
    }
    if (!reset) {
        // libpq speaks to the relay; the host stays as written, for TLS's name checks.
        Options given(PQconninfoParse(conninfo.c_str(), nullptr), PQconninfoFree);
        std::string port = std::to_string(relay_->port());
        std::string host = target_.host.empty() ? target_.hostaddr : target_.host;
        std::vector<const char*> keywords{"host", "hostaddr", "port"};
        std::vector<const char*> values{host.c_str(), relayAddress, port.c_str()};
        bool fromFile = !target_.passfile.empty();
        if (fromFile) {
            keywords.push_back("passfile");
            values.push_back(noPasswordFile);
            if (target_.filePassword) {
                keywords.push_back("password");
                values.push_back(target_.filePassword->c_str());
            }
        }
        for (PQconninfoOption* option = given.get(); option && option->keyword; ++option) {
            std::string_view keyword = option->keyword;
            bool replaced = keyword == "host" || keyword == "hostaddr" || keyword == "port" ||
                            (fromFile && (keyword == "passfile" || keyword == "password"));
            if (option->val && !replaced) {
                keywords.push_back(option->keyword);
                values.push_back(option->val);
            }
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        connection_.reset(PQconnectStartParams(keywords.data(), values.data(), 0));
        if (!connection_ || PQstatus(connection_.get()) == CONNECTION_BAD) {
            return Connecting::Finished;
        }
        PQsetNoticeProcessor(connection_.get(), receiveNotice, this);
    } else if (PQresetStart(connection_.get()) == 0) {
        return Connecting::Finished;
    }
    // Without a limit the login is still bounded: the relay gives up on a server that trickles.
    Deadline login = limit_ ? deadline : Deadline::after(unlimitedLoginSeconds);
    if (!relay_->attach(PQsocket(connection_.get()), std::move(server.socket), login, login)) {
        return Connecting::TimedOut;
    }
    return finishConnecting(reset ? PQresetPoll : PQconnectPoll, deadline);
}

TorvoPGSession::Connecting
TorvoPGSession::finishConnecting(PostgresPollingStatusType (*poll)(PGconn*),
                                 const Deadline& deadline) {
    PGconn* connection = connection_.get();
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

void TorvoPGSession::judgeFailedConnect(Connecting outcome) {
    if (outcome == Connecting::NotStarted) {
        return; // judged where the server could not be reached
    }
    LoginRelay::State relay;
    std::string prefix;
    if (target_.relayed && relay_) {
        relay = relay_->state();
        prefix = ServerConnector::identity(target_.host, target_.address, target_.port);
    } else {
        prefix = PQerrorMessage(connection_.get());
        if (prefix.empty()) {
            prefix = TextFormat::format("connection to server at \"%s\", port %s failed: ",
                                        PQhost(connection_.get()), PQport(connection_.get()));
        }
    }
    if (outcome == Connecting::TimedOut || relay.outcome == LoginRelay::Outcome::Expired) {
        lastFailure_ = Failure::Timeout;
        ownError_ = prefix + "timeout expired\n";
        return;
    }
    switch (relay.outcome) {
    case LoginRelay::Outcome::Cleartext:
        lastFailure_ = Failure::InsecureAuth;
        ownError_ = prefix + "the server asked for the password in clear text; netcheck refused "
                             "to send it\n";
        return;
    case LoginRelay::Outcome::TooManyRounds:
        lastFailure_ = Failure::Protocol;
        ownError_ =
            prefix + TextFormat::format("the server asked for %u SCRAM iterations, more "
                                        "than the %u netcheck allows\n",
                                        relay.iterations, LoginInspector::largestIterationCount);
        return;
    case LoginRelay::Outcome::NotPostgres:
        lastFailure_ = Failure::Protocol;
        ownError_ = prefix + "not a PostgreSQL server; it answered \"" +
                    shownBytes(relay.firstBytes) + "\"\n";
        return;
    default:
        break;
    }
    // The server's SQLSTATE holds whatever language its texts are in.
    const std::string& state = relay.sqlstate;
    if (state == "28000") {
        lastFailure_ = Failure::LoginDenied; // no pg_hba.conf entry, or no such role
    } else if (state.starts_with("28")) {
        lastFailure_ = Failure::Auth; // the password was wrong
        if (state == "28P01" && target_.filePassword) {
            // libpq's own hint, which it gives only for a file it read itself.
            ownError_ = serverText(PQerrorMessage(connection_.get())) +
                        TextFormat::format("password retrieved from file \"%s\"\n",
                                           target_.passfile.c_str());
        }
    } else if (state == "3D000" || state == "55000") {
        lastFailure_ = Failure::Database; // no such database, or not accepting connections
    } else if (!state.empty()) {
        lastFailure_ = Failure::Other;
    } else if (connection_ && PQconnectionNeedsPassword(connection_.get())) {
        lastFailure_ = Failure::NoPassword;
    } else if (relay.outcome == LoginRelay::Outcome::ServerClosed) {
        lastFailure_ = Failure::Reset;
    } else {
        // libpq gave up on what the server sent (a relayed login), or on its own.
        lastFailure_ = target_.relayed ? Failure::Protocol : Failure::Other;
    }
}

std::string TorvoPGSession::serverText(std::string text) const {
    if (!target_.relayed || !relay_) {
        return text;
    }
    std::string host = target_.host.empty() ? target_.hostaddr : target_.host;
    std::string relayed =
        ServerConnector::identity(host, relayAddress, std::to_string(relay_->port()));
    std::string server = ServerConnector::identity(target_.host, target_.address, target_.port);
    for (size_t at = text.find(relayed); at != std::string::npos;
         at = text.find(relayed, at + server.size())) {
        text.replace(at, relayed.size(), server);
    }
    return text;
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
    Connecting outcome = startAndFinish("");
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
        Deadline::Wait wait = unsent < 0
                                  ? Deadline::Wait::Failed
                                  : waitFor(PQsocket(connection), POLLIN | POLLOUT, deadline);
        if (wait == Deadline::Wait::Expired) {
            return Attempt::TimedOut;
        }
        // Reading while sending keeps a server that answers early from blocking both sides.
        broken = wait == Deadline::Wait::Failed || PQconsumeInput(connection) == 0;
    }
    // Results are gathered as PQexec gathers them: the last one counts, but a second error
    // does not replace the first.
    PGresult* last = nullptr;
    lastResultCount_ = 0;
    for (;;) {
        while (!broken && PQisBusy(connection)) {
            Deadline::Wait wait = waitFor(PQsocket(connection), POLLIN, deadline);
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
        ++lastResultCount_;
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
