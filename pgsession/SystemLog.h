#pragma once

#include <functional>
#include <string>
#include <string_view>

// The system log: one line per message on standard error, prefixed with the local time,
// the process name and pid:tid, and the same message to syslog unless standard error is
// already the journal.
class SystemLog {
  public:
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void write(std::string_view message);

    // Sees every message (without prefix) after it has been written; for tests and tools.
    using Observer = std::function<void(const std::string& message)>;
    static void setObserver(Observer observer);
};
