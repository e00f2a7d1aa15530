#include "base/TextFormat.h"

#include <ctime>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

std::string TextFormat::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // Most texts fit a line: those are printed once, longer ones a second time at their size.
    char line[256];
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string out;
    if (length > 0 && static_cast<size_t>(length) < sizeof line) {
        out.assign(line, static_cast<size_t>(length));
    } else if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

const char* TextFormat::object(const Text& text) {
    return text ? text->c_str() : "(null)";
}

Text TextFormat::fromUtf8(const char* bytes) {
    if (bytes == nullptr) {
        return std::nullopt;
    }
    size_t length = std::strlen(bytes);
    if (!isUtf8(bytes, length)) {
        return std::nullopt;
    }
    return std::string(bytes, length);
}

bool TextFormat::isUtf8(const char* bytes, size_t length) {
    std::string_view text(bytes, length);
    while (!text.empty()) {
        // Plain ASCII, eight bytes at a time: most texts are nothing else.
        uint64_t word;
        if (text.size() >= 8 &&
            (std::memcpy(&word, text.data(), 8), (word & 0x8080808080808080ull) == 0)) {
            text.remove_prefix(8);
            continue;
        }
        size_t length = utf8Length(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

size_t TextFormat::utf8Length(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto s = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char c = s[0];
    if (c < 0x80) {
        return 1;
    }
    size_t more;
    unsigned min;
    unsigned code;
    if ((c & 0xE0) == 0xC0) {
        more = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        more = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        more = 3, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (text.size() <= more) {
        return 0;
    }
    for (size_t i = 1; i <= more; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (s[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return more + 1;
}

double TextFormat::rounded(double value, int places) {
    double scale = std::pow(10.0, places);
    // Beyond 2^53 a double holds no fraction anyway, and the product could overflow.
    if (!std::isfinite(value) || std::fabs(value * scale) >= 0x1p53) {
        return value;
    }
    return std::round(value * scale) / scale;
}

std::string TextFormat::localTime(std::chrono::system_clock::time_point time, const char* pattern) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[80];
    size_t length = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, length);
}
