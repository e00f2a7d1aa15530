#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets share: the input as text, a promise that ends the run when it breaks
// (libFuzzer then keeps the input), and a reference reading of UTF-8 to check the code against.
class Fuzz {
  public:
    static std::string_view text(const uint8_t* data, size_t size) {
        return {reinterpret_cast<const char*>(data), size};
    }

    static void expect(bool kept, const char* promise) {
        if (!kept) {
            std::fprintf(stderr, "broken promise: %s\n", promise);
            std::abort();
        }
    }

    // The code points of well-formed UTF-8, or nothing. Written from Unicode's table of
    // well-formed byte sequences (the lead byte fixes the length and the second byte's range;
    // every further byte is 80..BF), not from the code's way of reading it.
    static std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
        struct Form {
            unsigned char leadLow, leadHigh, secondLow, secondHigh;
            size_t length;
        };
        static constexpr Form forms[] = {
            {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
            {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
            {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
        std::vector<char32_t> points;
        for (size_t i = 0; i < text.size();) {
            auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
            const Form* form = nullptr;
            for (const Form& f : forms) {
                if (byte(0) >= f.leadLow && byte(0) <= f.leadHigh) {
                    form = &f;
                }
            }
            if (form == nullptr || text.size() - i < form->length) {
                return std::nullopt;
            }
            char32_t point = form->length == 1 ? byte(0) : byte(0) & (0xFF >> (form->length + 1));
            for (size_t k = 1; k < form->length; ++k) {
                unsigned char low = k == 1 ? form->secondLow : 0x80;
                unsigned char high = k == 1 ? form->secondHigh : 0xBF;
                if (byte(k) < low || byte(k) > high) {
                    return std::nullopt;
                }
                point = point << 6 | (byte(k) & 0x3F);
            }
            points.push_back(point);
            i += form->length;
        }
        return points;
    }

    // C0, DEL and C1: what a terminal may act on instead of showing.
    static bool isControl(char32_t point) {
        return point < 0x20 || (point >= 0x7F && point <= 0x9F);
    }

    // The cut marker for at most `bytes` bytes left out: the longest it can be.
    static size_t longestMarker(size_t bytes) {
        return (" [... " + std::to_string(bytes) + " more bytes left out]").size();
    }
};
