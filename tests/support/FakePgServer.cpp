#include "FakePgServer.h"

#include <arpa/inet.h>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::string bigEndian(uint32_t value) {
    uint32_t network = htonl(value);
    return std::string(reinterpret_cast<const char*>(&network), 4);
}

uint32_t readBigEndian(const std::string& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

} // namespace

FakePgServer::FakePgServer(const std::string& address, uint16_t port, Script script)
    : TcpServer(address, port), script_(std::move(script)) {
    start();
}

std::string FakePgServer::message(char type, const std::string& body) {
    return std::string(1, type) + bigEndian(static_cast<uint32_t>(body.size() + 4)) + body;
}

std::string FakePgServer::fields(const std::vector<std::pair<char, std::string>>& pairs) {
    std::string body;
    for (const auto& [code, value] : pairs) {
        body.push_back(code);
        body += value;
        body.push_back('\0');
    }
    body.push_back('\0');
    return body;
}

std::string FakePgServer::authentication(int code, const std::string& extra) {
    return message('R', bigEndian(static_cast<uint32_t>(code)) + extra);
}

bool FakePgServer::send(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool FakePgServer::readExactly(int fd, std::string& out, size_t count) {
    while (count > 0 && !stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (n <= 0) {
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
    }
    return count == 0;
}

std::string FakePgServer::readMessage(int fd) {
    std::string header;
    if (!readExactly(fd, header, 5)) {
        return "";
    }
    std::string body;
    if (!readExactly(fd, body, readBigEndian(header, 1) - 4)) {
        return "";
    }
    return header + body;
}

std::string FakePgServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakePgServer::serve(int fd) {
    for (;;) {
        std::string length;
        std::string startup;
        if (!readExactly(fd, length, 4) ||
            !readExactly(fd, startup, readBigEndian(length, 0) - 4)) {
            return;
        }
        uint32_t code = readBigEndian(startup, 0);
        // 80877103: TLS request, 80877104: GSS request; both are declined.
        if (code != 80877103 && code != 80877104) {
            break;
        }
        if (!send(fd, "N")) {
            return;
        }
    }
    script_(*this, fd);
}
