#include "pgsession/LoginRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr uint32_t sslRequestCode = 80877103;
constexpr uint32_t gssRequestCode = 80877104;
// libpq's startup packet is a few hundred bytes; this only bounds what is held.
constexpr uint32_t largestStartupMessage = 64 * 1024;
constexpr size_t chunk = 16 * 1024;
// A side stops reading while this much waits to be written to the other.
constexpr size_t largestQueue = 256 * 1024;
constexpr size_t keptFirstBytes = 32;

uint32_t bigEndianAt(const std::string& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// What a readable socket holds: some bytes, nothing yet (empty), or nullopt at the end of the
// stream or on an error.
std::optional<std::string> readSome(int fd) {
    std::string bytes(chunk, '\0');
    for (;;) {
        ssize_t n = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return std::string();
        }
        if (n <= 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<size_t>(n));
        return bytes;
    }
}

// Reads away what a socket holds now; bytes that arrive meanwhile are left.
void discardArrived(int fd) {
    int arrived = 0;
    if (ioctl(fd, FIONREAD, &arrived) != 0) {
        return;
    }
    for (size_t left = arrived > 0 ? static_cast<size_t>(arrived) : 0; left > 0;) {
        std::optional<std::string> bytes = readSome(fd);
        if (!bytes || bytes->empty()) {
            return;
        }
        left -= std::min(left, bytes->size());
    }
}

// Writes what the socket takes now; false when the peer is gone.
bool writeSome(int fd, std::string& queue) {
    while (!queue.empty()) {
        ssize_t n = send(fd, queue.data(), queue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            queue.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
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

int LoginRelay::attach(int libpqSocket, FileDescriptor server, const Deadline& acceptDeadline,
                       const Deadline& loginDeadline) {
    close();
    state_ = State();
    phase_ = Phase::Startup;
    inspector_ = LoginInspector();
    fromClient_.clear();
    toClient_.clear();
    toServer_.clear();
    clientClosed_ = serverClosed_ = false;
    loginDeadline_ = loginDeadline;
    sockaddr_in expected{};
    socklen_t length = sizeof expected;
    if (getsockname(libpqSocket, reinterpret_cast<sockaddr*>(&expected), &length) != 0) {
        return errno;
    }
    // Any local program may connect to the port; only libpq's own connection is relayed.
    while (acceptDeadline.waitFor(listener_.get(), POLLIN) == Deadline::Wait::Ready) {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        FileDescriptor client(accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer),
                                      &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // The connection stays queued when there is no descriptor for it: the listener stays
        // readable, and asking again would only spin.
        int error = client.valid() ? 0 : errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            return error;
        }
        if (!client.valid() || !sameEndpoint(peer, expected)) {
            continue;
        }
        int on = 1;
        setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client_ = std::move(client);
        server_ = std::move(server);
        return 0;
    }
    return ETIMEDOUT;
}

void LoginRelay::addWaits(std::vector<pollfd>& waits) const {
    // A closed end is -1, which poll skips; the two entries keep their places for pump().
    auto events = [](bool read, const std::string& queued) {
        return static_cast<short>((read ? POLLIN : 0) | (queued.empty() ? 0 : POLLOUT));
    };
    waits.push_back(
        {client_.get(), events(!clientClosed_ && toServer_.size() < largestQueue, toClient_), 0});
    waits.push_back(
        {server_.get(), events(!serverClosed_ && toClient_.size() < largestQueue, toServer_), 0});
}

int LoginRelay::pollTimeout() const {
    return active() && phase_ != Phase::Through ? loginDeadline_.pollTimeout() : -1;
}

void LoginRelay::pump(const pollfd* entries) {
    const short readable = POLLIN | POLLHUP | POLLERR;
    if (client_.valid() && (entries[0].revents & readable) != 0) {
        readClient();
    }
    if (server_.valid() && (entries[1].revents & readable) != 0) {
        readServer();
    }
    flush();
    if (active() && phase_ != Phase::Through && loginDeadline_.expired()) {
        finish(Outcome::Expired);
        toClient_.clear();
        end();
    }
}

void LoginRelay::readClient() {
    std::optional<std::string> bytes = readSome(client_.get());
    if (!bytes) {
        clientClosed_ = true; // libpq is done: what it sent last still goes to the server
        flush();
        end();
        return;
    }
    if (phase_ == Phase::Startup || phase_ == Phase::EncryptionAnswer) {
        fromClient_ += *bytes;
        if (phase_ == Phase::Startup) {
            passStartup();
        }
    } else {
        toServer_ += *bytes;
    }
}

void LoginRelay::readServer() {
    std::optional<std::string> bytes = readSome(server_.get());
    if (!bytes) {
        serverClosed_ = true;
        if (phase_ != Phase::Through) {
            finish(Outcome::ServerClosed);
        }
        // libpq gets what was judged harmless (an error, often), then the end of the stream.
        flush();
        end();
        return;
    }
    if (!bytes->empty()) {
        passServerBytes(std::move(*bytes));
    }
}

void LoginRelay::passStartup() {
    while (fromClient_.size() >= 8) {
        uint32_t length = bigEndianAt(fromClient_, 0);
        if (length < 8 || length > largestStartupMessage) {
            // Not libpq's: nothing to read in it, and nothing for the inspector either.
            phase_ = Phase::Login;
            break;
        }
        if (fromClient_.size() < length) {
            return;
        }
        uint32_t code = bigEndianAt(fromClient_, 4);
        toServer_ += fromClient_.substr(0, length);
        fromClient_.erase(0, length);
        if (code == sslRequestCode || code == gssRequestCode) {
            phase_ = Phase::EncryptionAnswer;
            return;
        }
        phase_ = Phase::Login;
        break;
    }
    if (phase_ == Phase::Login) {
        toServer_ += fromClient_;
        fromClient_.clear();
    }
}

void LoginRelay::passServerBytes(std::string bytes) {
    if (phase_ == Phase::Through) {
        toClient_ += bytes;
        return;
    }
    if (phase_ == Phase::EncryptionAnswer) {
        char answer = bytes[0];
        if (answer == 'S' || answer == 'G') {
            // Encrypted from here on: nothing to read, and the password travels inside.
            finish(Outcome::LoggedIn);
            phase_ = Phase::Through;
            toClient_ += bytes;
            toServer_ += fromClient_;
            fromClient_.clear();
            return;
        }
        if (answer == 'N') {
            toClient_ += answer;
            bytes.erase(0, 1);
            phase_ = Phase::Startup;
            passStartup();
            if (bytes.empty()) {
                return;
            }
        }
        // Otherwise an old server's error, or not the protocol at all: the inspector judges.
    }
    if (state_.firstBytes.size() < keptFirstBytes) {
        state_.firstBytes += bytes.substr(0, keptFirstBytes - state_.firstBytes.size());
    }
    LoginInspector::Verdict verdict = inspector_.feed(bytes);
    state_.sqlstate = inspector_.sqlstate();
    state_.iterationText = inspector_.iterationText();
    state_.authenticationAsked = inspector_.authenticationAsked();
    switch (verdict) {
    case LoginInspector::Verdict::Continue:
        toClient_ += inspector_.releasable();
        return;
    case LoginInspector::Verdict::LoggedIn:
        finish(Outcome::LoggedIn);
        phase_ = Phase::Through;
        toClient_ += inspector_.releasable();
        return;
    case LoginInspector::Verdict::Cleartext:
        finish(Outcome::Cleartext);
        break;
    case LoginInspector::Verdict::TooManyRounds:
        finish(Outcome::TooManyRounds);
        break;
    case LoginInspector::Verdict::NotPostgres:
        finish(Outcome::NotPostgres);
        break;
    }
    // Refused: nothing more reaches libpq, not even what came before in the same read.
    toClient_.clear();
    end();
}

void LoginRelay::flush() {
    bool clientGone = client_.valid() && !writeSome(client_.get(), toClient_);
    bool serverGone = server_.valid() && !writeSome(server_.get(), toServer_);
    if (clientGone || serverGone) {
        if (serverGone && phase_ != Phase::Through) {
            finish(Outcome::ServerClosed);
        }
        end();
    }
}

void LoginRelay::finish(Outcome outcome) {
    if (state_.outcome == Outcome::Relaying) {
        state_.outcome = outcome;
    }
}

void LoginRelay::end() {
    if (!active()) {
        return;
    }
    writeSome(client_.get(), toClient_);
    writeSome(server_.get(), toServer_);
    // Unread bytes at close would turn the close into a reset, and libpq could lose what it
    // was sent last (a server's error): read them away first. Only what has arrived by now: a
    // peer that keeps sending would otherwise hold the caller for as long as it sends.
    for (const FileDescriptor* end : {&client_, &server_}) {
        if (end->valid()) {
            shutdown(end->get(), SHUT_WR);
            discardArrived(end->get());
        }
    }
    client_ = FileDescriptor();
    server_ = FileDescriptor();
    toClient_.clear();
    toServer_.clear();
}

void LoginRelay::close() {
    if (client_.valid()) {
        readClient(); // libpq's goodbye, if it sent one
    }
    flush();
    end();
}
