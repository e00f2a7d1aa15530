#include "WebhookReceiver.h"

#include <cctype>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

WebhookReceiver::WebhookReceiver(const std::string& address, uint16_t port)
    : TcpServer(address, port) {
    start();
}

std::vector<std::string> WebhookReceiver::bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
}

// Requests one after another on a kept-alive connection: headers, then Content-Length bytes.
void WebhookReceiver::serve(int fd) {
    std::string input;
    while (!stopping()) {
        size_t end = input.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            size_t at = 0;
            while ((at = input.find("\r\n", at)) != std::string::npos && at < end) {
                at += 2;
                if (strncasecmp(input.c_str() + at, "Content-Length:", 15) == 0) {
                    length = std::stoul(input.substr(at + 15));
                }
            }
            if (input.size() >= end + 4 + length) {
                {
                    std::lock_guard lock(mutex_);
                    bodies_.push_back(input.substr(end + 4, length));
                }
                input.erase(0, end + 4 + length);
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                if (::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL) < 0) {
                    return;
                }
                continue;
            }
        }
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) {
            continue;
        }
        char buffer[8192];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        input.append(buffer, static_cast<size_t>(got));
    }
}
