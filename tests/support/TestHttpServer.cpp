#include "TestHttpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TestHttpServer::TestHttpServer(const std::string& address, uint16_t port, const std::string& netns)
    : TcpServer(address, port, netns) {
    start();
}

void TestHttpServer::setExtraHeaders(std::string headers) {
    std::lock_guard lock(mutex_);
    extraHeaders_ = std::move(headers);
}

std::string TestHttpServer::lastRequest() {
    std::lock_guard lock(mutex_);
    return lastRequest_;
}

bool TestHttpServer::sendAll(int fd, const char* data, size_t size) {
    while (size > 0 && !stopping()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

void TestHttpServer::serve(int fd) {
    if (behaviour_ == Behaviour::Hangup) {
        return;
    }
    std::string request;
    char buffer[4096];
    while (!stopping() && request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(n));
    }
    if (stopping()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        lastRequest_ = request;
    }
    ++requests_;
    Behaviour behaviour = behaviour_;
    if (behaviour == Behaviour::StallInHeaders) {
        const char half[] = "HTTP/1.1 200 OK\r\nContent-Type: text/";
        if (!sendAll(fd, half, sizeof half - 1)) {
            return;
        }
    }
    if (behaviour == Behaviour::Silent || behaviour == Behaviour::StallInHeaders) {
        // Holds the connection until the client goes (or the server stops).
        while (!stopping()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && recv(fd, buffer, sizeof buffer, 0) <= 0) {
                return;
            }
        }
        return;
    }
    if (behaviour == Behaviour::NoAnswer) {
        return;
    }
    if (behaviour == Behaviour::Garbage) {
        const char garbage[] = "\x01\x02 this is not http \xff\r\n\r\n";
        sendAll(fd, garbage, sizeof garbage - 1);
        return;
    }
    std::string extra;
    {
        std::lock_guard lock(mutex_);
        extra = extraHeaders_;
    }
    bool endless = behaviour == Behaviour::EndlessBody;
    bool reset = behaviour == Behaviour::ResetMidAnswer;
    bool cut = reset || behaviour == Behaviour::CloseMidAnswer;
    size_t bodySize = endless ? (size_t(1) << 40) : cut ? 100000 : bodySize_.load();
    std::string head = "HTTP/1.1 " + std::to_string(endless || cut ? 200 : status_.load()) +
                       " Test\r\nContent-Length: " + std::to_string(bodySize) +
                       "\r\nConnection: close\r\n" + extra + "\r\n";
    if (!sendAll(fd, head.data(), head.size())) {
        return;
    }
    std::string chunk(64 * 1024, 'x');
    if (cut) {
        sendAll(fd, chunk.data(), 1000);
        if (reset) {
            // Apart from the data, so that the reset finds a client that has read it all.
            usleep(50000);
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        return;
    }
    for (size_t sent = 0; sent < bodySize && !stopping();) {
        size_t n = std::min(chunk.size(), bodySize - sent);
        if (!sendAll(fd, chunk.data(), n)) {
            return;
        }
        sent += n;
        if (endless) {
            usleep(10000);
        }
    }
}
