#include "AuthenticationGuard.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>

namespace {

// Larger than any message a server sends before the login completes.
constexpr size_t largestLook = 64 * 1024;
constexpr uint32_t cleartextPasswordRequest = 3;
constexpr uint32_t md5PasswordRequest = 5;
constexpr uint32_t saslRequest = 10;

uint32_t bigEndianAt(std::string_view bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

} // namespace

AuthenticationGuard::Verdict AuthenticationGuard::inspect(int fd, bool afterEncryptionAnswer,
                                                          Seen& seen) {
    std::string queued(largestLook, '\0');
    ssize_t n = recv(fd, queued.data(), queued.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
        // Nothing to judge: libpq sees the closed connection or the error itself.
        return Verdict::Proceed;
    }
    std::string_view bytes(queued.data(), static_cast<size_t>(n));
    if (afterEncryptionAnswer) {
        // 'S' or 'G': encryption starts, and what follows is no longer plain messages.
        if (bytes[0] != 'N') {
            return Verdict::Proceed;
        }
        bytes.remove_prefix(1);
    }
    return inspectBytes(bytes, seen);
}

AuthenticationGuard::Verdict AuthenticationGuard::inspectBytes(std::string_view bytes, Seen& seen) {
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 5) {
            return Verdict::WaitForMore;
        }
        char type = bytes[at];
        uint32_t length = bigEndianAt(bytes, at + 1);
        if (length < 4 || length > largestLook - 1) {
            // Not a message a server sends during the login; no later byte can be trusted.
            return Verdict::Refuse;
        }
        if (bytes.size() - at < 1 + static_cast<size_t>(length)) {
            return Verdict::WaitForMore;
        }
        std::string_view body = bytes.substr(at + 5, length - 4);
        if (type == 'R' && body.size() >= 4) {
            uint32_t request = bigEndianAt(body, 0);
            if (request == cleartextPasswordRequest) {
                return Verdict::Refuse;
            }
            seen.passwordRequested =
                seen.passwordRequested || request == md5PasswordRequest || request == saslRequest;
        }
        if (type == 'E') {
            // Fields: a code byte and a NUL-terminated text each; 'C' is the SQLSTATE.
            for (size_t field = 0; field < body.size() && body[field] != '\0';) {
                size_t end = body.find('\0', field);
                if (end == std::string_view::npos) {
                    break;
                }
                if (body[field] == 'C') {
                    seen.sqlstate = std::string(body.substr(field + 1, end - field - 1));
                }
                field = end + 1;
            }
        }
        at += 1 + length;
    }
    return Verdict::Proceed;
}
