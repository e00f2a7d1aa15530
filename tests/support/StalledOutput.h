#pragma once

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

// An output whose reader takes nothing for a while, then reads again: a pipe whose one page is
// already full, a terminal whose output is stopped as Ctrl-S stops it (it then takes nothing at
// all), or a stream socket (as the journal's) whose smallest send buffer is already full.
class StalledOutput {
  public:
    enum class Kind { Pipe, Terminal, Socket };

    explicit StalledOutput(Kind kind) : kind_(kind) {
        int fds[2] = {-1, -1};
        if (kind == Kind::Pipe) {
            EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
            int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
            EXPECT_GT(size, 0);
            filler_ = std::string(static_cast<size_t>(std::max(size, 1) - 1), '.') + "\n";
            EXPECT_EQ(write(fds[1], filler_.data(), filler_.size()),
                      static_cast<ssize_t>(filler_.size()));
        } else if (kind == Kind::Socket) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            int smallest = 1;
            setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
            const std::string dots = std::string(63, '.') + "\n";
            for (ssize_t sent; (sent = send(fds[1], dots.data(), dots.size(), MSG_DONTWAIT)) > 0;) {
                filler_.append(dots, 0, static_cast<size_t>(sent));
            }
            EXPECT_FALSE(filler_.empty());
        } else {
            EXPECT_EQ(openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr), 0);
            termios raw{};
            tcgetattr(fds[1], &raw);
            cfmakeraw(&raw);
            tcsetattr(fds[1], TCSANOW, &raw);
            tcflow(fds[1], TCOOFF);
        }
        reader_ = fds[0];
        writer_ = fds[1];
    }
    ~StalledOutput() {
        close(reader_);
        close(writer_);
    }
    StalledOutput(const StalledOutput&) = delete;
    StalledOutput& operator=(const StalledOutput&) = delete;

    static const char* name(Kind kind) {
        return kind == Kind::Pipe ? "pipe" : kind == Kind::Terminal ? "stopped terminal" : "socket";
    }

    // The descriptor the program writes to.
    int fd() const { return writer_; }
    // The reader takes output again.
    void resume() {
        if (kind_ == Kind::Terminal) {
            tcflow(writer_, TCOON);
        }
        taking_ = true;
    }
    // What came through since the last call, the pipe's own filler left out; nothing before
    // resume().
    std::string take() {
        std::string text;
        char chunk[4096];
        pollfd p{reader_, POLLIN, 0};
        while (taking_ && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            ssize_t n = read(reader_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
        size_t skip = std::min(filler_.size(), text.size());
        EXPECT_EQ(text.substr(0, skip), filler_.substr(0, skip));
        filler_.erase(0, skip);
        return text.substr(skip);
    }

  private:
    Kind kind_;
    int reader_ = -1;
    int writer_ = -1;
    std::string filler_;
    bool taking_ = false;
};
