#include "ClientLoad.h"

#include "HttpGet.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whether an answer with a Content-Length has come whole.
bool whole(const std::string& answer) {
    size_t headersEnd = answer.find("\r\n\r\n");
    size_t length = answer.find("Content-Length: ");
    return headersEnd != std::string::npos && length != std::string::npos && length < headersEnd &&
           answer.size() >=
               headersEnd + 4 + std::strtoul(answer.c_str() + length + 16, nullptr, 10);
}

} // namespace

ClientLoad::ClientLoad(Kind kind, uint16_t port, size_t clients, const std::string& path) {
    for (size_t i = 0; i < clients; ++i) {
        // Without waiting for the connection: a server whose queue is full would hold up every
        // further connect for the kernel's retries.
        connections_.push_back(tcpConnect("127.0.0.1", port, SOCK_NONBLOCK));
    }
    if (kind == Kind::HalfSent) {
        threads_.emplace_back([this, path] {
            const std::string start = "GET " + path + " HTTP/1.1\r\n";
            const std::string wait = "X-Wait: 1\r\n";
            std::vector<bool> started(connections_.size());
            for (auto next = Clock::now(); pace(next); next += std::chrono::seconds(1)) {
                for (size_t i = 0; i < connections_.size(); ++i) {
                    // The request line once the connection is up, then a header line a second.
                    const std::string& line = started[i] ? wait : start;
                    ssize_t sent =
                        send(connections_[i].get(), line.data(), line.size(), MSG_NOSIGNAL);
                    started[i] = started[i] || sent > 0;
                }
            }
        });
    } else if (kind == Kind::Trickle) {
        threads_.emplace_back([this, port, path] { trickle(port, path); });
    } else if (kind == Kind::KeepAlive) {
        for (const FileDescriptor& fd : connections_) {
            threads_.emplace_back([this, fd = fd.get(), path] { ask(fd, path); });
        }
    }
}

ClientLoad::~ClientLoad() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ending_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void ClientLoad::trickle(uint16_t port, const std::string& path) {
    const std::string start = "GET " + path + " HTTP/1.1\r\nX-Trickle: ";
    std::vector<bool> started(connections_.size());
    for (auto next = Clock::now(); pace(next); next += std::chrono::milliseconds(1500)) {
        for (size_t i = 0; i < connections_.size(); ++i) {
            std::string_view bytes = started[i] ? std::string_view("t") : start;
            ssize_t sent = send(connections_[i].get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
                // Closed by the server: a new connection in its place, its start at once.
                connections_[i] = tcpConnect("127.0.0.1", port, SOCK_NONBLOCK);
                started[i] = false;
                continue;
            }
            started[i] = started[i] || sent > 0;
        }
    }
}

std::string ClientLoad::describe(Kind kind, size_t clients) {
    std::string count = std::to_string(clients);
    switch (kind) {
    case Kind::HalfSent:
        return count + " half-sent requests";
    case Kind::KeepAlive:
        return count + " keep-alive clients asking every 2 s";
    case Kind::Idle:
        return count + " idle connections";
    case Kind::Trickle:
        return count + " connections trickling a byte every 1.5 s";
    }
    return count;
}

void ClientLoad::ask(int fd, const std::string& path) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string answer;
    for (auto next = Clock::now(); pace(next); next += std::chrono::seconds(2)) {
        pollfd writable{fd, POLLOUT, 0};
        poll(&writable, 1, 2000);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            return;
        }
        // A well-behaved client: it waits for its whole answer before it asks again.
        answer.clear();
        while (!whole(answer)) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) > 0) {
                char chunk[16384];
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) {
                    return;
                }
                answer.append(chunk, static_cast<size_t>(n));
            } else if (!pace(Clock::now())) {
                return;
            }
        }
    }
}

bool ClientLoad::pace(Clock::time_point when) {
    std::unique_lock lock(mutex_);
    return !ending_.wait_until(lock, when, [this] { return ended_; });
}

bool allowOpenFiles(size_t count) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < count) {
        files.rlim_cur = std::min<rlim_t>(count, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur >= count;
}

size_t openFiles(pid_t pid) {
    std::error_code error;
    auto entries =
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : static_cast<size_t>(std::distance(entries, {}));
}
