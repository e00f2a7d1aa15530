#include "NotifyListener.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

std::optional<std::string> NotifyListener::Message::value(const std::string& name) const {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(name + "=")) {
            return line.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

NotifyListener::NotifyListener(std::string path)
    : path_(std::move(path)), socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    socklen_t length = sizeof address;
    if (path_.starts_with('@')) {
        address.sun_path[0] = '\0';
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    } else {
        ::unlink(path_.c_str());
    }
    int pipe[2];
    if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        pipe2(pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen on " + path_ + ": " + std::strerror(errno));
    }
    stop_[0] = FileDescriptor(pipe[0]);
    stop_[1] = FileDescriptor(pipe[1]);
    reader_ = std::thread([this] { read(); });
}

NotifyListener::~NotifyListener() {
    (void)!::write(stop_[1].get(), "x", 1);
    reader_.join();
    if (!path_.starts_with('@')) {
        ::unlink(path_.c_str());
    }
}

void NotifyListener::read() {
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_[0].get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) {
            return;
        }
        char buffer[8192];
        ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(buffer, static_cast<size_t>(got)), Clock::now()});
        arrived_.notify_all();
    }
}

std::optional<NotifyListener::Message> NotifyListener::next(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, deadline, [this] { return taken_ < messages_.size(); })) {
        return std::nullopt;
    }
    return messages_[taken_++];
}

std::vector<NotifyListener::Message> NotifyListener::all() const {
    std::lock_guard lock(mutex_);
    return messages_;
}
