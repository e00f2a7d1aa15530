#pragma once

#include "TcpServer.h"

#include <atomic>
#include <cstdint>
#include <string>

// A TCP proxy in front of a PostgreSQL server that lets the login through and then does what
// the test says with the first query of each connection.
class PgProxy : public TcpServer {
  public:
    enum class OnQuery {
        Forward,         // pass it on
        Cut,             // close both sides: the client sees a lost connection
        AnswerWithError, // answer it with an ErrorResponse; the connection stays up
        Hold,            // swallow it and never answer: a server that stalled after the login
        CutThenHold,     // cut the proxy's first query, hold every later one
    };

    // netns: see TcpServer; the server it relays to is on loopback in the caller's namespace.
    PgProxy(const std::string& address, uint16_t port, uint16_t upstreamPort,
            const std::string& netns = "");
    ~PgProxy() override { stop(); }

    void setOnQuery(OnQuery action) { onQuery_ = action; }
    int queries() const { return queries_; }

  private:
    void serve(int client) override;

    uint16_t upstreamPort_;
    std::atomic<OnQuery> onQuery_{OnQuery::Forward};
    std::atomic<int> queries_{0};
};
