#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A stand-in for systemd's notify socket: a datagram socket at a path of the test's own (or an
// abstract name) that a thread reads, keeping each message with the time it came.
class NotifyListener {
  public:
    using Clock = std::chrono::steady_clock;
    struct Message {
        std::string text; // "READY=1\nSTATUS=..."
        Clock::time_point time;
        // The value of one of its assignments ("STATUS"), if it has it.
        std::optional<std::string> value(const std::string& name) const;
    };

    // path: a file path, or "@name" for an abstract socket.
    explicit NotifyListener(std::string path);
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    // As NOTIFY_SOCKET names it.
    const std::string& path() const { return path_; }
    // The next message not yet taken; none when none came before the deadline.
    std::optional<Message> next(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Every message so far, taken or not.
    std::vector<Message> all() const;

  private:
    void read();

    std::string path_;
    FileDescriptor socket_;
    FileDescriptor stop_[2];
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
    size_t taken_ = 0;
};
