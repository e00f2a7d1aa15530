// The login's reader of server messages: whatever the bytes and however they are cut into
// pieces, what it lets through before the login completes is whole, known messages in their
// order, never a clear-text password request and never a costly SCRAM count, and nothing
// passes after a refusal.
#include "Fuzz.h"
#include "pgsession/LoginInspector.h"

namespace {

uint32_t bigEndian(std::string_view bytes) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
}

// Reads the released stream as messages up to ReadyForQuery and checks each.
void checkReleased(std::string_view released) {
    while (!released.empty()) {
        Fuzz::expect(released.size() >= 5, "only whole messages pass before the login ends");
        char type = released[0];
        uint32_t length = bigEndian(released.substr(1));
        Fuzz::expect(LoginInspector::knownType(type), "only known message types pass");
        Fuzz::expect(length >= 4 && length <= LoginInspector::largestMessage,
                     "only allowed lengths pass");
        Fuzz::expect(released.size() >= 1 + static_cast<size_t>(length),
                     "only whole messages pass before the login ends");
        std::string_view body = released.substr(5, length - 4);
        if (type == 'R') {
            Fuzz::expect(body.size() >= 4, "an authentication request has its code");
            uint32_t request = bigEndian(body);
            Fuzz::expect(request != 3, "a clear-text password request never passes");
            if (request == 11) {
                Fuzz::expect(LoginInspector::scramIterations(body.substr(4)) <=
                                 LoginInspector::largestIterationCount,
                             "a costly SCRAM count never passes");
            }
        }
        if (type == 'Z') {
            return; // the rest is not the reader's to judge
        }
        released.remove_prefix(1 + static_cast<size_t>(length));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the size of the pieces the rest arrives in.
    size_t piece = 1 + data[0] % 64;
    std::string_view stream = Fuzz::text(data + 1, size - 1);
    LoginInspector inspector;
    std::string released;
    bool refused = false;
    for (size_t at = 0; at < stream.size(); at += piece) {
        LoginInspector::Verdict verdict = inspector.feed(stream.substr(at, piece));
        std::string out = inspector.releasable();
        Fuzz::expect(!refused || out.empty(), "nothing passes after a refusal");
        released += out;
        refused = verdict == LoginInspector::Verdict::Cleartext ||
                  verdict == LoginInspector::Verdict::TooManyRounds ||
                  verdict == LoginInspector::Verdict::NotPostgres;
    }
    Fuzz::expect(stream.substr(0, released.size()) == released,
                 "what passes is the stream's own bytes, in order");
    checkReleased(released);
    return 0;
}
