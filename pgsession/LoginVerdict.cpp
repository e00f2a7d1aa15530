#include "pgsession/LoginVerdict.h"

#include "base/TextCut.h"
#include "base/TextFormat.h"
#include "pgsession/ConnectTarget.h"
#include "pgsession/LoginInspector.h"
#include "pgsession/LoginRelay.h"

#include <libpq-fe.h>
#include <string_view>

namespace {

// A peer's first bytes in the words of an error: printable ASCII as it is, the rest as \xHH.
std::string shownBytes(std::string_view bytes) {
    std::string shown;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            shown.push_back(c);
        } else {
            shown += TextFormat::format("\\x%02x", byte);
        }
    }
    return shown;
}

// The refusal of a SCRAM count in the server's own terms: its digits, however many, or else
// what it wrote in their place (a sign, a blank, nothing), which is no count at all.
std::string tooManyRounds(const std::string& count) {
    std::string_view digits = count;
    TextCut::takeMarker(digits);
    bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
        return TextFormat::format("the server asked for %s SCRAM iterations, more than the %u "
                                  "netcheck allows\n",
                                  count.c_str(), LoginInspector::largestIterationCount);
    }
    return TextFormat::format("the server asked for \"%s\" SCRAM iterations, not a whole number "
                              "from 1 to the %u netcheck allows\n",
                              shownBytes(count).c_str(), LoginInspector::largestIterationCount);
}

// What the server's SQLSTATE says, in whatever language its texts are.
FailureClass failureOf(const std::string& state) {
    if (state == "28000") {
        return FailureClass::LoginDenied; // no pg_hba.conf entry, or no such role
    }
    if (state.starts_with("28")) {
        return FailureClass::Auth; // the password was wrong
    }
    if (state == "3D000" || state == "55000") {
        return FailureClass::Database; // no such database, or not accepting connections
    }
    if (state == "53300") {
        return FailureClass::ServerBusy; // too many connections, for the server or the role
    }
    if (state == "57P03") {
        return FailureClass::ServerUnavailable; // starting up, shutting down, or a cold standby
    }
    return FailureClass::Other;
}

} // namespace

LoginVerdict LoginVerdict::unreached(const ServerConnector::Result& server) {
    return {server.failure.value_or(FailureClass::Other), server.text};
}

LoginVerdict LoginVerdict::ofLogin(bool timedOut, const ConnectTarget& target,
                                   const LoginRelay* relay, const PGconn* connection) {
    LoginRelay::State state;
    std::string prefix;
    if (relay) {
        state = relay->state();
        prefix = target.identity();
    } else {
        prefix = PQerrorMessage(connection);
        if (prefix.empty()) {
            prefix = TextFormat::format("connection to server at \"%s\", port %s failed: ",
                                        PQhost(connection), PQport(connection));
        }
    }
    if (timedOut || state.outcome == LoginRelay::Outcome::Expired) {
        return {FailureClass::Timeout, prefix + "timeout expired\n"};
    }
    switch (state.outcome) {
    case LoginRelay::Outcome::Cleartext:
        return {FailureClass::InsecureAuth,
                prefix + "the server asked for the password in clear text; netcheck refused to "
                         "send it\n"};
    case LoginRelay::Outcome::TooManyRounds:
        return {FailureClass::Protocol, prefix + tooManyRounds(state.iterationText)};
    case LoginRelay::Outcome::NotPostgres:
        return {FailureClass::Protocol, prefix + "not a PostgreSQL server; it answered \"" +
                                            shownBytes(state.firstBytes) + "\"\n"};
    default:
        break;
    }
    if (!state.sqlstate.empty()) {
        LoginVerdict verdict{failureOf(state.sqlstate), std::nullopt};
        std::optional<std::string> passwordFile = target.passwordFile();
        if (state.sqlstate == "28P01" && passwordFile && relay) {
            // libpq's own hint, which it gives only for a file it read itself.
            verdict.text =
                target.serverText(PQerrorMessage(connection), relay->port()) +
                TextFormat::format("password retrieved from file \"%s\"\n", passwordFile->c_str());
        }
        return verdict;
    }
    if (connection && PQconnectionNeedsPassword(connection)) {
        return {FailureClass::NoPassword, std::nullopt};
    }
    if (state.outcome == LoginRelay::Outcome::ServerClosed) {
        return {FailureClass::Reset, std::nullopt};
    }
    // libpq gave up on what the server sent (a relayed login), or on its own.
    return {target.relayed() ? FailureClass::Protocol : FailureClass::Other, std::nullopt};
}
