#pragma once

#include <mutex>
#include <string>
#include <vector>

// Collects every system log message written while it exists.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    void clear();
    // The messages joined with newlines, for searching.
    std::string text() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
