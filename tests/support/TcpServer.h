#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP listener on a test address that serves each connection on a thread of its own.
// A subclass calls start() when it is ready and stop() first thing in its destructor, so that
// serve() never runs on a half-destroyed object.
class TcpServer {
  public:
    // netns, when not empty, names the network namespace (ip netns add) the listener is made
    // in; the threads that serve it stay in the caller's.
    TcpServer(const std::string& address, uint16_t port, const std::string& netns = "");
    virtual ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    int connections() const { return connections_; }

  protected:
    void start();
    void stop();
    bool stopping() const { return stopping_; }
    // Serves one accepted connection; the descriptor is closed when it returns. Long waits
    // should poll briefly and give up once stopping() says so.
    virtual void serve(int fd) = 0;

  private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void acceptLoop();

    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<Connection> active_;
    std::thread acceptor_;
};
