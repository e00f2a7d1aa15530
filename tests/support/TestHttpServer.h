#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback TCP server the test controls, speaking just enough HTTP/1.1 to answer a GET.
class TestHttpServer {
  public:
    enum class Behaviour {
        Respond,        // status line, headers and a body of bodySize bytes
        Silent,         // accept and never answer
        Garbage,        // bytes that are no HTTP, then close
        EndlessBody,    // a 200 whose body never ends
        ResetMidAnswer, // headers and part of the body, then a TCP reset
        Hangup,         // accept and close at once
    };

    TestHttpServer(const std::string& address, uint16_t port);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void setBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    void setStatus(int status) { status_ = status; }
    void setBodySize(size_t size) { bodySize_ = size; }
    void setExtraHeaders(std::string headers);
    int requestCount() const { return requests_; }
    std::string lastRequest();

  private:
    void acceptLoop();
    void serve(int fd);
    bool sendAll(int fd, const char* data, size_t size);

    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<Behaviour> behaviour_{Behaviour::Respond};
    std::atomic<int> status_{200};
    std::atomic<size_t> bodySize_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string extraHeaders_;
    std::string lastRequest_;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> connections_;
    std::thread acceptor_;
};
