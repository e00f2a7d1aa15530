#include "LoginRelay.h"

#include "LoginInspector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t sslRequestCode = 80877103;
constexpr uint32_t gssRequestCode = 80877104;
// libpq's startup packet is a few hundred bytes; this only bounds what is held.
constexpr uint32_t largestStartupMessage = 64 * 1024;
constexpr size_t chunk = 16 * 1024;
constexpr size_t keptFirstBytes = 32;

enum class Ready { Client, Server, Expired, Failed };

// Waits until the client or the server has something to read (or has gone).
Ready waitEither(int client, int server, const Deadline& deadline) {
    for (;;) {
        pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        int n = poll(entries, 2, deadline.pollTimeout());
        if (n == 0) {
            return Ready::Expired;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Ready::Failed;
        }
        return entries[0].revents != 0 ? Ready::Client : Ready::Server;
    }
}

// What a readable socket holds: some bytes, nothing yet (empty), or nullopt at the end of the
// stream or on an error.
std::optional<std::string> readSome(int fd) {
    std::string bytes(chunk, '\0');
    for (;;) {
        ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return std::string();
        }
        if (n <= 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<size_t>(n));
        return bytes;
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A stopped relay shuts the socket down, which ends this wait too.
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Exactly count bytes from fd, waiting at most until the deadline.
bool readExactly(int fd, std::string& out, size_t count, const Deadline& deadline) {
    while (out.size() < count) {
        if (deadline.waitFor(fd, POLLIN) != Deadline::Wait::Ready) {
            return false;
        }
        std::string bytes(count - out.size(), '\0');
        ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out.append(bytes.data(), static_cast<size_t>(n));
    }
    return true;
}

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

} // namespace

std::unique_ptr<LoginRelay> LoginRelay::listen(std::string* error) {
    FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.valid() ||
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error =
            std::string("cannot listen on loopback for the login relay: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<LoginRelay>(
        new LoginRelay(std::move(listener), ntohs(address.sin_port)));
}

LoginRelay::LoginRelay(FileDescriptor listener, uint16_t port)
    : listener_(std::move(listener)), port_(port) {}

LoginRelay::~LoginRelay() {
    stop();
}

void LoginRelay::stop() {
    // A shut-down socket wakes the thread from any wait, its own writes included.
    if (client_.valid()) {
        shutdown(client_.get(), SHUT_RDWR);
    }
    if (server_.valid()) {
        shutdown(server_.get(), SHUT_RDWR);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    client_ = FileDescriptor();
    server_ = FileDescriptor();
}

LoginRelay::State LoginRelay::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

bool LoginRelay::relay(int libpqSocket, FileDescriptor server, const Deadline& acceptDeadline,
                       const Deadline& loginDeadline) {
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State();
    }
    sockaddr_in expected{};
    socklen_t length = sizeof expected;
    if (getsockname(libpqSocket, reinterpret_cast<sockaddr*>(&expected), &length) != 0) {
        return false;
    }
    // Any local program may connect to the port; only libpq's own connection is relayed.
    while (acceptDeadline.waitFor(listener_.get(), POLLIN) == Deadline::Wait::Ready) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        FileDescriptor client(accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                                      &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.valid() || !sameEndpoint(peer, expected)) {
            continue;
        }
        int on = 1;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = std::move(client);
        server_ = std::move(server);
        thread_ = std::thread([this, loginDeadline] { run(loginDeadline); });
        return true;
    }
    return false;
}

void LoginRelay::finish(Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.outcome == Outcome::Relaying) {
        state_.outcome = outcome;
    }
}

void LoginRelay::run(const Deadline& loginDeadline) {
    std::string serverBytes;
    if (passStartup(loginDeadline, serverBytes) && passLogin(loginDeadline, serverBytes)) {
        passEverything();
    }
    // libpq reads what it was given, then the end of the stream.
    shutdown(client_.get(), SHUT_RDWR);
    shutdown(server_.get(), SHUT_RDWR);
}

bool LoginRelay::passStartup(const Deadline& deadline, std::string& serverBytes) {
    for (;;) {
        std::string message;
        if (!readExactly(client_.get(), message, 4, deadline)) {
            return false;
        }
        uint32_t length = bigEndianAt(message, 0);
        if (length < 8 || length > largestStartupMessage ||
            !readExactly(client_.get(), message, length, deadline) ||
            !writeAll(server_.get(), message)) {
            return false;
        }
        uint32_t code = bigEndianAt(message, 4);
        if (code != sslRequestCode && code != gssRequestCode) {
            return true; // the startup message: typed messages follow
        }
        std::string answer;
        if (!readExactly(server_.get(), answer, 1, deadline)) {
            finish(deadline.expired() ? Outcome::Expired : Outcome::ServerClosed);
            return false;
        }
        if (answer[0] == 'S' || answer[0] == 'G') {
            // Encrypted from here on: nothing to read, and the password travels inside.
            finish(Outcome::LoggedIn);
            return writeAll(client_.get(), answer);
        }
        if (answer[0] != 'N') {
            serverBytes = answer; // an old server's error, or not the protocol at all
            return true;
        }
        if (!writeAll(client_.get(), answer)) {
            return false;
        }
    }
}

bool LoginRelay::passLogin(const Deadline& deadline, std::string serverBytes) {
    if (state().outcome == Outcome::LoggedIn) {
        return true;
    }
    LoginInspector inspector;
    std::string firstBytes;
    for (;;) {
        if (!serverBytes.empty()) {
            if (firstBytes.size() < keptFirstBytes) {
                firstBytes += serverBytes.substr(0, keptFirstBytes - firstBytes.size());
            }
            LoginInspector::Verdict verdict = inspector.feed(serverBytes);
            serverBytes.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                state_.passwordRequested = inspector.passwordRequested();
                state_.sqlstate = inspector.sqlstate();
                state_.iterations = inspector.iterationCount();
                if (verdict == LoginInspector::Verdict::NotPostgres) {
                    state_.firstBytes = firstBytes;
                }
            }
            switch (verdict) {
            case LoginInspector::Verdict::Cleartext:
                finish(Outcome::Cleartext);
                return false;
            case LoginInspector::Verdict::TooManyRounds:
                finish(Outcome::TooManyRounds);
                return false;
            case LoginInspector::Verdict::NotPostgres:
                finish(Outcome::NotPostgres);
                return false;
            case LoginInspector::Verdict::LoggedIn:
                finish(Outcome::LoggedIn);
                return writeAll(client_.get(), inspector.releasable());
            case LoginInspector::Verdict::Continue:
                if (!writeAll(client_.get(), inspector.releasable())) {
                    return false;
                }
                break;
            }
        }
        Ready ready = waitEither(client_.get(), server_.get(), deadline);
        if (ready == Ready::Expired) {
            finish(Outcome::Expired);
            return false;
        }
        if (ready == Ready::Failed) {
            return false;
        }
        std::optional<std::string> bytes =
            readSome(ready == Ready::Client ? client_.get() : server_.get());
        if (!bytes) {
            if (ready == Ready::Server) {
                finish(Outcome::ServerClosed);
            }
            return false;
        }
        if (ready == Ready::Server) {
            serverBytes = std::move(*bytes);
        } else if (!writeAll(server_.get(), *bytes)) {
            return false;
        }
    }
}

void LoginRelay::passEverything() {
    for (;;) {
        Ready ready = waitEither(client_.get(), server_.get(), Deadline::after(std::nullopt));
        if (ready != Ready::Client && ready != Ready::Server) {
            return;
        }
        bool fromClient = ready == Ready::Client;
        std::optional<std::string> bytes = readSome(fromClient ? client_.get() : server_.get());
        if (!bytes || !writeAll(fromClient ? server_.get() : client_.get(), *bytes)) {
            return;
        }
    }
}
