#include "PgProxy.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t readLength(const std::string& buffer, size_t at) {
    uint32_t length;
    std::memcpy(&length, buffer.data() + at, 4);
    return ntohl(length);
}

void appendLength(std::string& out, uint32_t length) {
    uint32_t network = htonl(length);
    out.append(reinterpret_cast<const char*>(&network), 4);
}

bool sendAll(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string errorAnswer() {
    std::string fields;
    for (const char* field : {"SERROR", "VERROR", "CXX000", "Minjected failure"}) {
        fields.append(field);
        fields.push_back('\0');
    }
    fields.push_back('\0');
    std::string out = "E";
    appendLength(out, static_cast<uint32_t>(fields.size() + 4));
    out += fields;
    out += "Z";
    appendLength(out, 5);
    out += "I";
    return out;
}

} // namespace

PgProxy::PgProxy(const std::string& address, uint16_t port, uint16_t upstreamPort,
                 const std::string& netns)
    : TcpServer(address, port, netns), upstreamPort_(upstreamPort) {
    start();
}

void PgProxy::serve(int client) {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(upstreamPort_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(server);
        return;
    }
    std::string pending; // client bytes not yet passed on
    bool startupDone = false;
    bool open = true;
    while (open && !stopping()) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0) {
            continue;
        }
        char buffer[8192];
        if (fds[1].revents != 0) {
            ssize_t n = recv(server, buffer, sizeof buffer, 0);
            open = n > 0 && sendAll(client, std::string(buffer, static_cast<size_t>(n)));
        }
        if (!open || fds[0].revents == 0) {
            continue;
        }
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        // Pass on whole messages; the first untyped ones are the startup (and TLS/GSS requests).
        while (open) {
            size_t header = startupDone ? 5 : 4;
            if (pending.size() < header) {
                break;
            }
            size_t total = startupDone ? 1 + readLength(pending, 1) : readLength(pending, 0);
            if (pending.size() < total) {
                break;
            }
            std::string message = pending.substr(0, total);
            pending.erase(0, total);
            if (!startupDone) {
                uint32_t code = readLength(message, 4);
                startupDone = code != 80877103 && code != 80877104;
            } else if (message[0] == 'Q') {
                int number = ++queries_;
                OnQuery action = onQuery_;
                if (action == OnQuery::CutThenHold) {
                    action = number == 1 ? OnQuery::Cut : OnQuery::Hold;
                }
                if (action == OnQuery::Hold) {
                    continue;
                }
                if (action == OnQuery::Cut) {
                    open = false;
                    break;
                }
                if (action == OnQuery::AnswerWithError) {
                    open = sendAll(client, errorAnswer());
                    continue;
                }
            }
            open = sendAll(server, message);
        }
    }
    close(server);
}
