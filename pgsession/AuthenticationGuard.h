#pragma once

#include <string>
#include <string_view>

// Looks at what the server has sent during the login before libpq reads it, so that a request
// for the password in clear text is refused before libpq could answer it (libpq 15 has no
// option to refuse it). MD5 and SCRAM requests pass.
//
// The bytes queued on the socket are read without being taken (MSG_PEEK) and parsed from a
// message boundary: libpq is only let read once every queued message is whole, so each look
// starts where libpq's last read ended. What remains possible: a message that reaches the
// socket in the microseconds between this look and libpq's read is read by libpq unseen.
class AuthenticationGuard {
  public:
    enum class Verdict {
        Proceed,     // nothing queued asks for the password in clear text
        WaitForMore, // a message is still incomplete; libpq must not read it yet
        Refuse,      // the server asks for the password in clear text (or cannot be read)
    };

    // What the server's messages have told so far.
    struct Seen {
        bool passwordRequested = false; // any authentication request that needs the password
        std::string sqlstate;           // the SQLSTATE of an ErrorResponse, if one came
    };

    // Looks at the bytes queued on fd. afterEncryptionAnswer: libpq is waiting for the
    // one-byte answer to a TLS or GSS request; after a refusal ('N') plain messages may follow.
    static Verdict inspect(int fd, bool afterEncryptionAnswer, Seen& seen);
    // Judges server messages from a message boundary on.
    static Verdict inspectBytes(std::string_view bytes, Seen& seen);
};
