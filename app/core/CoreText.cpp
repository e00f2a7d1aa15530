#include "CoreText.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

std::string CoreText::format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    }
    va_end(again);
    return text;
}

std::string CoreText::localTime(std::chrono::system_clock::time_point time, const char* pattern) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[80];
    size_t length = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, length);
}

size_t CoreText::utf8Length(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(0);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || length > text.size() || (length == 2 && lead < 0xC2)) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    if ((length == 3 && lead == 0xE0 && byte(1) < 0xA0) ||
        (length == 3 && lead == 0xED && byte(1) >= 0xA0) ||
        (length == 4 &&
         (lead > 0xF4 || (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90)))) {
        return 0; // overlong, surrogate or beyond U+10FFFF
    }
    return length;
}
