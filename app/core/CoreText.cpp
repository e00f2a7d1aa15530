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
