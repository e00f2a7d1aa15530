#pragma once

#include "AtomicProperty.h"
#include "TextFormat.h"
#include "TorvoPGConnectionSettings.h"
#include "TorvoPGResult.h"
#include "TorvoPGSessionDelegate.h"

#include <libpq-fe.h>
#include <memory>
#include <string>

// At most one libpq connection, opened from connection settings. Executes one SQL text at a
// time; a query that fails because the connection was lost is retried once after one reset.
// Any failed query leaves the session disconnected. Progress goes to TorvoLogger::debug.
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
    // libpq's current error text, missing when it is not UTF-8.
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

  private:
    std::string description() const;

    PGconn* connection_ = nullptr;
    AtomicProperty<Text> connectionError_;
    AtomicProperty<std::shared_ptr<TorvoPGConnectionSettings>> connectionSettings_;
    AtomicProperty<std::shared_ptr<TorvoPGSessionDelegate>> delegate_;
};
