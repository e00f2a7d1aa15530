#pragma once

#include "base/FileDescriptor.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The system log as a program run under command() finds it, whatever this machine has:
// a /dev/log socket the test reads, or none at all. The program runs in a mount namespace of
// its own whose /dev is a small tmpfs (the usual character devices, the fd links, and /dev/log
// only when there is one), so nothing of the machine's /dev or syslog is touched. Needs root.
class PrivateSystemLog {
  public:
    enum class Kind { Socket, None };

    explicit PrivateSystemLog(Kind kind);
    ~PrivateSystemLog();
    PrivateSystemLog(const PrivateSystemLog&) = delete;
    PrivateSystemLog& operator=(const PrivateSystemLog&) = delete;

    // The words to run a program under, before its own.
    std::vector<std::string> command() const;
    // The messages syslog was sent so far, in order, without syslog's own header ("<13>Jan  3
    // 12:13:11 netcheck: ").
    std::vector<std::string> messages() const;

  private:
    void receive();

    std::filesystem::path folder_;
    FileDescriptor socket_;
    FileDescriptor wake_[2];
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};
