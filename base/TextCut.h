#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Outside texts (a server's error, a library's message) cut to a size: at a UTF-8 character
// boundary, with a marker that says how much was left out, " [... N more bytes left out]".
class TextCut {
  public:
    // The length of the longest start of text of at most longest bytes that does not end
    // inside a UTF-8 sequence.
    static size_t boundary(std::string_view text, size_t longest);
    static std::string marker(size_t leftOut);
    // The text itself when it has at most longest bytes; otherwise as much of it as fits in
    // longest bytes together with the marker. A text cut before (it ends in a marker) is cut
    // again with one marker that counts what both cuts left out.
    static std::string cut(std::string_view text, size_t longest);
    // Takes a marker off the end of text; the bytes it says were left out, 0 for none.
    static size_t takeMarker(std::string_view& text);
};
