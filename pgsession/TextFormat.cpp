#include "TextFormat.h"

#include <cstdarg>
#include <cstdio>

std::string TextFormat::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

const char* TextFormat::object(const Text& text) { return text ? text->c_str() : "(null)"; }

Text TextFormat::fromUtf8(const char* bytes) {
    if (bytes == nullptr || !isUtf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

bool TextFormat::isUtf8(const char* bytes) {
    auto s = reinterpret_cast<const unsigned char*>(bytes);
    while (*s != 0) {
        unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int more;
        unsigned min;
        unsigned code;
        if ((c & 0xE0) == 0xC0) {
            more = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= more; ++i) {
            if ((s[i] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (s[i] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        s += more + 1;
    }
    return true;
}
