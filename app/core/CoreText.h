#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The core's printf-style formatting, its local clock texts and its UTF-8 reading (the core
// links no text library).
class CoreText {
  public:
    static std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
    // time in the local time zone as strftime's pattern says, e.g. "%H:%M:%S"
    static std::string localTime(std::chrono::system_clock::time_point time, const char* pattern);
    // The length of the well-formed UTF-8 character that text starts with; 0 when it starts
    // with none (empty, broken, overlong, a surrogate or beyond U+10FFFF).
    static size_t utf8Length(std::string_view text);
};
