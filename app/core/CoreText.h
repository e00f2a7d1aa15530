#pragma once

#include <chrono>
#include <string>

// The core's printf-style formatting and its local clock texts (the core links no text library).
class CoreText {
  public:
    static std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
    // time in the local time zone as strftime's pattern says, e.g. "%H:%M:%S"
    static std::string localTime(std::chrono::system_clock::time_point time, const char* pattern);
};
