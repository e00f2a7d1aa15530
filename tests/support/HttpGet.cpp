#include "HttpGet.h"

#include "base/FileDescriptor.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Everything the peer sends until it closes or the deadline passes.
std::string readAll(int fd, Clock::time_point end) {
    std::string answer;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return answer;
        }
        char chunk[16384];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return answer;
        }
        answer.append(chunk, static_cast<size_t>(n));
    }
}

} // namespace

FileDescriptor tcpConnect(const std::string& address, uint16_t port, int flags) {
    sockaddr_storage to{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    }
    FileDescriptor fd(socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    socklen_t length = to.ss_family == AF_INET6 ? sizeof *v6 : sizeof *v4;
    if (!fd.valid() || (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), length) != 0 &&
                        errno != EINPROGRESS)) {
        return FileDescriptor();
    }
    return fd;
}

std::string httpRaw(const std::string& address, uint16_t port, const std::string& request,
                    std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    FileDescriptor fd = tcpConnect(address, port);
    if (!fd.valid() || send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        return "";
    }
    return readAll(fd.get(), end);
}

HttpAnswer httpGet(const std::string& address, uint16_t port, const std::string& path,
                   std::chrono::milliseconds deadline) {
    auto start = Clock::now();
    std::string raw = httpRaw(
        address, port, "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n", deadline);
    HttpAnswer answer;
    answer.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    size_t headersEnd = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.") || raw.size() < 12 || headersEnd == std::string::npos) {
        return answer;
    }
    answer.status = std::atoi(raw.substr(9, 3).c_str());
    answer.headers = raw.substr(0, headersEnd);
    answer.body = raw.substr(headersEnd + 4);
    return answer;
}

std::string urlEscaped(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}
