#include "TorvoPGSession.h"

#include "TorvoLogger.h"

#include <chrono>

TorvoPGSession::TorvoPGSession(std::shared_ptr<TorvoPGConnectionSettings> connectionSettings) {
    setConnectionSettings(std::move(connectionSettings));
}

TorvoPGSession::~TorvoPGSession() {
    PQfinish(connection_);
}

std::string TorvoPGSession::description() const {
    auto settings = connectionSettings();
    return settings ? settings->connectionDescription() : "(null)";
}

bool TorvoPGSession::isConnected() const {
    return connection_ != nullptr && PQstatus(connection_) == CONNECTION_OK;
}

Text TorvoPGSession::lastError() const {
    return TextFormat::fromUtf8(PQerrorMessage(connection_));
}

Text TorvoPGSession::uniqueSessionCacheKey() const {
    auto settings = connectionSettings();
    return settings ? settings->uniqueSessionCacheKey() : std::nullopt;
}

bool TorvoPGSession::canConnect() {
    if (isConnected()) {
        TorvoLogger::debug(TextFormat::format(
            "Bypassing connection to %s because a connection is already established",
            description().c_str()));
        return true;
    }
    if (!connectionSettings()) {
        TorvoLogger::debug("Refusing to connect with nil connectionSettings object.");
        return false;
    }
    return true;
}

bool TorvoPGSession::connect() {
    if (!canConnect()) {
        return false;
    }
    if (isConnected()) {
        return true;
    }
    std::string conninfo = connectionSettings()->pgConnectionString();
    // A handle left in the down state is finished rather than leaked.
    PQfinish(connection_);
    connection_ = PQconnectdb(conninfo.c_str());
    return evaluateConnection();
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
    PQfinish(connection_);
    connection_ = nullptr;
}

void TorvoPGSession::disconnect() {
    if (!isConnected()) {
        return;
    }
    TorvoLogger::debug(TextFormat::format("Disconnected from %s", description().c_str()));
    closeConnection();
}

bool TorvoPGSession::resetConnection() {
    if (connection_ == nullptr) {
        return false;
    }
    PQreset(connection_);
    return evaluateConnection();
}

bool TorvoPGSession::attemptToExecuteQueryWithPGResult(const std::string& sql,
                                                       PGresult** resultPlace) {
    *resultPlace = PQexec(connection_, sql.c_str());
    return PQresultStatus(*resultPlace) != PGRES_FATAL_ERROR;
}

std::shared_ptr<TorvoPGResult> TorvoPGSession::execute(const std::string& sql) {
    if (!isConnected()) {
        TorvoLogger::debug(TextFormat::format(
            "Refusing to execute a query when we're not connected. Query is %s", sql.c_str()));
        return nullptr;
    }
    auto start = std::chrono::steady_clock::now();
    PGresult* result = nullptr;
    if (!attemptToExecuteQueryWithPGResult(sql, &result)) {
        PQclear(result);
        if (isConnected()) {
            Text error = lastError();
            TorvoLogger::debug(TextFormat::format("SQL Error: %s", TextFormat::object(error)));
            if (auto receiver = delegate()) {
                receiver->sqlErrorReceived(error);
            }
            disconnect();
            return nullptr;
        }
        TorvoLogger::debug("Disconnect detected. Attempting to reset.");
        resetConnection();
        if (!attemptToExecuteQueryWithPGResult(sql, &result)) {
            PQclear(result);
            TorvoLogger::debug("Reset failed.");
            if (auto receiver = delegate()) {
                receiver->sessionFatallyDisconnected();
            }
            disconnect();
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
