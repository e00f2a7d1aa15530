#include "pgsession/TlsAdmission.h"

#include "pgsession/ServerConnector.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace {

// The protocol's codes: SSLRequest's, and version 3.0 in a startup message.
constexpr uint32_t sslRequestCode = 80877103;
constexpr uint32_t protocolVersion = 196608;

void putBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// A message without a type byte: its length (itself included), then the body.
std::string untypedMessage(const std::string& body) {
    std::string message;
    putBigEndian(message, static_cast<uint32_t>(body.size() + 4));
    return message + body;
}

bool sendAll(int fd, const std::string& bytes, const Deadline& deadline, const PollFunction& wait) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                   deadline.waitFor(fd, POLLOUT, wait) != Deadline::Wait::Ready) {
            return false;
        }
    }
    return true;
}

bool readByte(int fd, char& byte, const Deadline& deadline, const PollFunction& wait) {
    for (;;) {
        ssize_t n = recv(fd, &byte, 1, 0);
        if (n == 1) {
            return true;
        }
        if ((n == 0 || (errno != EAGAIN && errno != EINTR)) ||
            deadline.waitFor(fd, POLLIN, wait) != Deadline::Wait::Ready) {
            return false;
        }
    }
}

// Repeats an OpenSSL call until it succeeds, waiting on the socket as OpenSSL asks.
template <typename Call>
bool drive(SSL* ssl, int fd, const Deadline& deadline, const PollFunction& wait, Call call) {
    for (;;) {
        int result = call();
        if (result > 0) {
            return true;
        }
        int error = SSL_get_error(ssl, result);
        short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                       : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                       : 0;
        if (events == 0 || deadline.waitFor(fd, events, wait) != Deadline::Wait::Ready) {
            return false;
        }
    }
}

} // namespace

TlsAdmission::Answer TlsAdmission::ask(const std::string& address, const std::string& port,
                                       const std::string& user, const std::string& database,
                                       const Deadline& deadline, const PollFunction& wait) {
    ServerConnector::Result server = ServerConnector::open(address, address, port, deadline, wait);
    int fd = server.socket.get();
    std::string sslRequest;
    putBigEndian(sslRequest, sslRequestCode);
    char answer = 0;
    if (!server.socket.valid() || !sendAll(fd, untypedMessage(sslRequest), deadline, wait) ||
        !readByte(fd, answer, deadline, wait)) {
        return Answer::Unknown;
    }
    if (answer != 'S') {
        return answer == 'N' ? Answer::NoTls : Answer::Unknown;
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(context ? SSL_new(context.get()) : nullptr,
                                                  SSL_free);
    if (!tls || SSL_set_fd(tls.get(), fd) != 1) {
        return Answer::Unknown;
    }
    std::string startup;
    putBigEndian(startup, protocolVersion);
    for (const std::string& field :
         {std::string("user"), user, std::string("database"), database}) {
        startup += field;
        startup.push_back('\0');
    }
    startup.push_back('\0');
    startup = untypedMessage(startup);
    char type = 0;
    SSL* ssl = tls.get();
    bool answered =
        drive(ssl, fd, deadline, wait, [ssl] { return SSL_connect(ssl); }) &&
        drive(ssl, fd, deadline, wait,
              [ssl, &startup] {
                  return SSL_write(ssl, startup.data(), static_cast<int>(startup.size()));
              }) &&
        drive(ssl, fd, deadline, wait, [ssl, &type] { return SSL_read(ssl, &type, 1); });
    if (!answered) {
        return Answer::Unknown;
    }
    return type == 'R' ? Answer::Admitted : type == 'E' ? Answer::Refused : Answer::Unknown;
}
