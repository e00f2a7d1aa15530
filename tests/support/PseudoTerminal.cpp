#include "PseudoTerminal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    int screen = -1;
    int terminal = -1;
    // Wide enough that no line the tests read is folded.
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    if (openpty(&screen, &terminal, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    screen_ = FileDescriptor(screen);
    terminal_ = FileDescriptor(terminal);
    fcntl(screen, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
}

std::optional<std::string> PseudoTerminal::line(std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + deadline;
    for (;;) {
        size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
            return line;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{screen_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t n = read(screen_.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt; // EIO: nobody holds the terminal end any more
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string> PseudoTerminal::rest(std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + deadline;
    std::vector<std::string> lines;
    while (auto next = line(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()))) {
        lines.push_back(*next);
    }
    return lines;
}
