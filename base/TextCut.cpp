/*
 * Shortens a text to a byte limit and notes the loss in a marker at its end that can be read back
 * later. cut drives the other methods: takeMarker strips an earlier marker, boundary finds a place
 * between characters, marker writes the count. Writing and reading share the two marker constants,
 * so they stay in step.
 */
#include "base/TextCut.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view markerStart = " [... ";
constexpr std::string_view markerEnd = " more bytes left out]";

} // namespace

size_t TextCut::boundary(std::string_view text, size_t longest) {
    size_t kept = std::min(text.size(), longest);
    // Backs up while the first byte left out is a continuation byte (10xxxxxx): a two-byte
    // character cut at 1 gives 0.
    while (kept < text.size() && kept > 0 &&
           (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return kept;
}

std::string TextCut::marker(size_t leftOut) {
    return std::string(markerStart) + std::to_string(leftOut) + std::string(markerEnd);
}

size_t TextCut::takeMarker(std::string_view& text) {
    if (!text.ends_with(markerEnd)) {
        return 0;
    }
    std::string_view rest = text.substr(0, text.size() - markerEnd.size());
    size_t digits = 0;
    // At most 15 digits fit a 64-bit size_t; with more, the markerStart test below fails.
    while (digits < rest.size() && digits < 15 && rest[rest.size() - 1 - digits] >= '0' &&
           rest[rest.size() - 1 - digits] <= '9') {
        ++digits;
    }
    rest.remove_suffix(digits);
    if (digits == 0 || !rest.ends_with(markerStart)) {
        return 0;
    }
    size_t leftOut = 0;
    const char* number = rest.data() + rest.size();
    std::from_chars(number, number + digits, leftOut);
    text = rest.substr(0, rest.size() - markerStart.size());
    return leftOut;
}

std::string TextCut::cut(std::string_view text, size_t longest) {
    if (text.size() <= longest) {
        return std::string(text);
    }
    std::string_view body = text;
    size_t whole = takeMarker(body) + body.size();
    // No more is left out than the whole text, so its marker is the longest one needed.
    size_t room = longest - std::min(longest, marker(whole).size());
    size_t kept = boundary(body, room);
    // 5000 ASCII bytes at a limit of 100: 31 go to the marker, 69 are kept, 4931 are counted.
    std::string end = marker(whole - kept);
    std::string out;
    out.reserve(kept + end.size());
    out.append(body.substr(0, kept));
    out.append(end);
    return out;
}
