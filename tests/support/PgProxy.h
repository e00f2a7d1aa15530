#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP proxy in front of a PostgreSQL server that lets the login through and then does what
// the test says with the first query of each connection.
class PgProxy {
  public:
    enum class OnQuery {
        Forward,         // pass it on
        Cut,             // close both sides: the client sees a lost connection
        AnswerWithError, // answer it with an ErrorResponse; the connection stays up
    };

    PgProxy(const std::string& address, uint16_t port, uint16_t upstreamPort);
    ~PgProxy();
    PgProxy(const PgProxy&) = delete;
    PgProxy& operator=(const PgProxy&) = delete;

    void setOnQuery(OnQuery action) { onQuery_ = action; }
    int connections() const { return connections_; }
    int queries() const { return queries_; }

  private:
    void acceptLoop();
    void relay(int client);

    int listenFd_ = -1;
    uint16_t upstreamPort_;
    std::atomic<bool> stopping_{false};
    std::atomic<OnQuery> onQuery_{OnQuery::Forward};
    std::atomic<int> connections_{0};
    std::atomic<int> queries_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};
