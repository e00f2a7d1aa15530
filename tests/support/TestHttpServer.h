#pragma once

#include "TcpServer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// A loopback TCP server the test controls, speaking just enough HTTP/1.1 to answer a GET.
class TestHttpServer : public TcpServer {
  public:
    enum class Behaviour {
        Respond,        // status line, headers and a body of bodySize bytes
        Silent,         // accept and never answer
        Garbage,        // bytes that are no HTTP, then close
        EndlessBody,    // a 200 whose body never ends
        ResetMidAnswer, // headers and part of the body, a pause, then a TCP reset
        CloseMidAnswer, // headers and part of the body, then an orderly close
        Hangup,         // accept and close at once
        NoAnswer,       // read the request, then close without a word
        StallInHeaders, // the status line and part of the headers, then nothing more
    };

    // netns: see TcpServer.
    TestHttpServer(const std::string& address, uint16_t port, const std::string& netns = "");
    ~TestHttpServer() override { stop(); }

    void setBehaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    void setStatus(int status) { status_ = status; }
    void setBodySize(size_t size) { bodySize_ = size; }
    void setExtraHeaders(std::string headers);
    int requestCount() const { return requests_; }
    std::string lastRequest();

  private:
    void serve(int fd) override;
    bool sendAll(int fd, const char* data, size_t size);

    std::atomic<Behaviour> behaviour_{Behaviour::Respond};
    std::atomic<int> status_{200};
    std::atomic<size_t> bodySize_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string extraHeaders_;
    std::string lastRequest_;
};
