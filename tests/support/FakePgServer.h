#pragma once

#include "TcpServer.h"

#include <functional>
#include <mutex>
#include <string>

// A loopback server that speaks just enough of the PostgreSQL protocol to take a client's
// startup message (refusing TLS and GSS requests) and then runs the test's script on the
// connection. Everything the client sent is kept.
class FakePgServer : public TcpServer {
  public:
    // Runs after the startup message; sends with send() and reads with readMessage().
    using Script = std::function<void(FakePgServer& server, int fd)>;

    FakePgServer(const std::string& address, uint16_t port, Script script);
    ~FakePgServer() override { stop(); }

    // One backend message: type byte, length, body.
    static std::string message(char type, const std::string& body);
    // An ErrorResponse or NoticeResponse body from (field code, value) pairs.
    static std::string fields(const std::vector<std::pair<char, std::string>>& pairs);
    // An Authentication request with its code and extra bytes.
    static std::string authentication(int code, const std::string& extra = "");

    bool send(int fd, const std::string& bytes);
    // Reads one typed frontend message whole; empty when the client went away or stopping.
    std::string readMessage(int fd);
    std::string received();

  private:
    void serve(int fd) override;
    bool readExactly(int fd, std::string& out, size_t count);

    Script script_;
    std::mutex mutex_;
    std::string received_;
};
