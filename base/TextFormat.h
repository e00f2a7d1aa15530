#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A text that may be missing; missing and empty are different states.
using Text = std::optional<std::string>;

// printf-style formatting and the conversions the log formats rely on.
class TextFormat {
  public:
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // value rounded to places decimals, so that JSON, which writes the shortest text that
    // reads back the same, gives a time as measured (2.673 ms, not 2.6731139999999995).
    static double rounded(double value, int places);
    // time in the local time zone as strftime's pattern says, e.g. "%H:%M:%S"
    static std::string localTime(std::chrono::system_clock::time_point time, const char* pattern);
    // What "%@" writes for a text: the text, or "(null)" when it is missing.
    static const char* object(const Text& text);
    // Decodes NUL-terminated UTF-8; missing for a null pointer or bytes that are not UTF-8.
    static Text fromUtf8(const char* bytes);
    static bool isUtf8(const char* bytes, size_t length);
    // The length of the well-formed UTF-8 character that text starts with; 0 when it starts
    // with none (empty, broken, overlong, a surrogate or beyond U+10FFFF).
    static size_t utf8Length(std::string_view text);
};
