#include "base/TextCut.h"

#include <algorithm>

size_t TextCut::boundary(std::string_view text, size_t longest) {
    size_t kept = std::min(text.size(), longest);
    while (kept < text.size() && kept > 0 &&
           (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return kept;
}

std::string TextCut::marker(size_t leftOut) {
    return " [... " + std::to_string(leftOut) + " more bytes left out]";
}

std::string TextCut::cut(std::string_view text, size_t longest) {
    if (text.size() <= longest) {
        return std::string(text);
    }
    // No more is left out than the whole text, so its marker is the longest one needed.
    size_t room = longest - std::min(longest, marker(text.size()).size());
    size_t kept = boundary(text, room);
    std::string end = marker(text.size() - kept);
    std::string out;
    out.reserve(kept + end.size());
    out.append(text.substr(0, kept));
    out.append(end);
    return out;
}
