#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads what a server sends during a PostgreSQL login, message by message, and judges each
// message whole before any of it may reach libpq: a request for the password in clear text is
// refused wherever it stands, a SCRAM iteration count that would hold the caller for seconds is
// refused before any hashing, and a peer that does not speak the protocol is named as such.
// Everything else before the login completes (parameter status, notices, key data, errors of
// any allowed size) passes.
//
// Fed with the bytes as they arrive, in any pieces; it keeps at most one message.
class LoginInspector {
  public:
    enum class Verdict {
        Continue,      // forward what releasable() gives, then read more
        LoggedIn,      // ReadyForQuery passed: the rest of the stream is not looked at
        Cleartext,     // the server asked for the password in clear text
        TooManyRounds, // SCRAM iterations above largestIterationCount
        NotPostgres,   // a message type or length no PostgreSQL server sends here
    };

    // PostgreSQL 15 servers ask for 4,096; 100,000 takes about 0.1 s here.
    static constexpr uint32_t largestIterationCount = 100000;
    // Larger than any message a server sends before the login completes, small enough to hold.
    static constexpr uint32_t largestMessage = 1024 * 1024;

    // Takes the next bytes from the server. A refusal is final: nothing after it is read or
    // released. After LoggedIn every byte is released as it comes.
    Verdict feed(std::string_view bytes);
    // The bytes judged harmless since the last call, whole messages only, in order.
    std::string releasable();

    // The SQLSTATE of an ErrorResponse that passed (the login failed); empty when none did.
    const std::string& sqlstate() const { return sqlstate_; }
    // The count as the server wrote it, cut to a few dozen bytes with the marker: what a refusal
    // names when the count is not one (negative, not digits, past 32 bits).
    const std::string& iterationText() const { return iterationText_; }
    // Whether an authentication message passed (a request, or AuthenticationOk): the server's
    // pg_hba.conf let the connection that far.
    bool authenticationAsked() const { return authenticationAsked_; }

    // Whether a message type may come from a server before the login completes.
    static bool knownType(char type);
    // The "i=" attribute of a SCRAM server-first-message: 0 when missing, UINT32_MAX when it is
    // not plain digits or does not fit.
    static uint32_t scramIterations(std::string_view serverFirstMessage);
    // The value of that attribute as written; none when missing.
    static std::optional<std::string_view> scramIterationText(std::string_view serverFirstMessage);
    // The 'C' field of an ErrorResponse body; empty when missing.
    static std::string errorCode(std::string_view body);

  private:
    Verdict judge(char type, std::string_view body);

    std::string pending_;  // the message being read
    std::string released_; // judged, not yet handed on
    Verdict verdict_ = Verdict::Continue;
    std::string sqlstate_;
    std::string iterationText_;
    bool authenticationAsked_ = false;
};
