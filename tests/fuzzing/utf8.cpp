// The UTF-8 checks agree with the reference reading on any bytes, and never read past them.
#include "Fuzz.h"
#include "base/TextFormat.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = Fuzz::text(data, size);
    bool valid = Fuzz::codePoints(bytes).has_value();
    Fuzz::expect(TextFormat::isUtf8(bytes.data(), bytes.size()) == valid,
                 "isUtf8 agrees with the reference");

    // A C string in a buffer of its own size, so that a read past its end is seen.
    std::string_view untilNul = bytes.substr(0, bytes.find('\0'));
    auto terminated = std::make_unique<char[]>(untilNul.size() + 1);
    untilNul.copy(terminated.get(), untilNul.size());
    terminated[untilNul.size()] = '\0';
    Text decoded = TextFormat::fromUtf8(terminated.get());
    bool validUntilNul = Fuzz::codePoints(untilNul).has_value();
    Fuzz::expect(decoded.has_value() == validUntilNul, "fromUtf8 agrees with the reference");
    Fuzz::expect(!decoded || *decoded == untilNul, "fromUtf8 keeps the text");
    return 0;
}
