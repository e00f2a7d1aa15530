#pragma once

#include "base/Deadline.h"

#include <string>

// Whether a PostgreSQL server that refused a login without TLS, before asking for any
// authentication, would let the same role that far over TLS: a connection of its own that asks
// for TLS (SSLRequest), completes the handshake, sends the startup message and reads the type
// of the server's first answer alone. An authentication request (or AuthenticationOk) means its
// pg_hba.conf admits the role over TLS, an error that it does not.
//
// No password is known here and none is sent; the server's certificate is not checked, for
// nothing secret passes; of what the server sends after the handshake one byte is read. Every
// wait ends at the deadline.
class TlsAdmission {
  public:
    enum class Answer {
        Admitted, // past pg_hba.conf over TLS
        Refused,  // refused over TLS too
        NoTls,    // the server does not do TLS
        Unknown,  // no answer in time, or not one of these
    };

    static Answer ask(const std::string& address, const std::string& port, const std::string& user,
                      const std::string& database, const Deadline& deadline,
                      const PollFunction& wait);
};
