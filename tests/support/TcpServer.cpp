#include "TcpServer.h"

#include "NetnsEntry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TcpServer::TcpServer(const std::string& address, uint16_t port, const std::string& netns) {
    {
        std::optional<NetnsEntry> inside;
        if (!netns.empty()) {
            inside.emplace(netns);
        }
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 64) != 0) {
        close(listenFd_);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
    }
}

TcpServer::~TcpServer() {
    stop();
    close(listenFd_);
}

void TcpServer::start() {
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void TcpServer::stop() {
    stopping_ = true;
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    for (auto& connection : active_) {
        connection.thread.join();
    }
    active_.clear();
}

void TcpServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        // Finished connections are joined as new ones come, so a long run does not pile them up.
        std::erase_if(active_, [](Connection& c) {
            if (!c.done->load()) {
                return false;
            }
            c.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        active_.push_back({std::thread([this, fd, done] {
                               serve(fd);
                               close(fd);
                               *done = true;
                           }),
                           done});
    }
}
