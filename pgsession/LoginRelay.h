#pragma once

#include "base/Deadline.h"
#include "base/FileDescriptor.h"
#include "pgsession/LoginInspector.h"

#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

// Stands between libpq and a PostgreSQL server so that libpq never acts on a server message
// that netcheck has not read whole first. The session opens the TCP connection to the server
// itself; libpq connects to a loopback port of the relay's own instead, and the relay passes
// the bytes on: libpq's as they come, the server's only message by message through a
// LoginInspector until the login completes, then everything as it comes. A refused message
// never reaches libpq: the relay closes both connections, and state() says why.
//
// libpq 15 has no option to refuse a clear-text password request, and a guard that peeks at
// libpq's own socket cannot know where libpq stands in the stream (libpq reads in chunks of its
// own), so the bytes must pass through a reader that does.
//
// The relay has no thread: whoever waits on libpq's socket also waits on the relay's (see
// addWaits) and lets it move bytes (pump), so every byte moves on the caller's thread, in
// order, without a hop between threads. TLS still works end to end: after the server accepts
// an SSLRequest or GSSENCRequest, the encrypted stream is passed on unread.
class LoginRelay {
  public:
    enum class Outcome {
        Relaying,      // nothing decided yet
        LoggedIn,      // the login completed (or encryption started); all bytes now pass
        Cleartext,     // the server asked for the password in clear text; refused
        TooManyRounds, // the server asked for more SCRAM iterations than allowed; refused
        NotPostgres,   // the server sent what no PostgreSQL server sends; refused
        ServerClosed,  // the server closed or reset the connection during the login
        Expired,       // the login did not complete in time
    };
    struct State {
        Outcome outcome = Outcome::Relaying;
        std::string sqlstate;      // of an ErrorResponse during the login
        std::string iterationText; // the SCRAM iteration count as the server wrote it, cut
        std::string firstBytes;    // the start of a stream that was not the protocol, for words
        bool authenticationAsked = false; // the server's pg_hba.conf let the login that far
    };

    // Listens on a loopback port of its own; null, with *error set, when it cannot.
    static std::unique_ptr<LoginRelay> listen(std::string* error);
    ~LoginRelay() = default;
    LoginRelay(const LoginRelay&) = delete;
    LoginRelay& operator=(const LoginRelay&) = delete;

    uint16_t port() const { return port_; }
    // libpq has started a connect to port(): takes the connection that comes from libpqSocket
    // (any other is closed unread) and relays it to server, which is already connected. The
    // login must complete by loginDeadline. Ends the connection relayed before, if any.
    // 0 once libpq's connection is relayed; ETIMEDOUT when it did not arrive by acceptDeadline;
    // the errno of an accept that cannot succeed while the process is short of descriptors or
    // memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), at once rather than asked again until the
    // deadline.
    int attach(int libpqSocket, FileDescriptor server, const Deadline& acceptDeadline,
               const Deadline& loginDeadline);
    // Whether a connection is being relayed.
    bool active() const { return client_.valid() || server_.valid(); }
    // Appends the relay's sockets with the events it waits for now.
    void addWaits(std::vector<pollfd>& waits) const;
    // How long a wait may last before the relay must act (its login deadline): as poll takes it.
    int pollTimeout() const;
    // Moves what it can, given the entries that addWaits appended, after poll filled them in.
    void pump(const pollfd* entries);
    // Passes on what libpq has sent last (its goodbye), without waiting, and closes both ends.
    void close();
    const State& state() const { return state_; }

  private:
    enum class Phase { Startup, EncryptionAnswer, Login, Through };

    LoginRelay(FileDescriptor listener, uint16_t port);
    void readClient();
    void readServer();
    // Takes whole startup messages from what the client sent.
    void passStartup();
    void passServerBytes(std::string bytes);
    void flush();
    void finish(Outcome outcome);
    // Ends both connections after what is queued for libpq has gone (as far as it can).
    void end();

    FileDescriptor listener_;
    uint16_t port_;
    FileDescriptor client_;
    FileDescriptor server_;
    Deadline loginDeadline_ = Deadline::after(std::nullopt);
    Phase phase_ = Phase::Startup;
    LoginInspector inspector_;
    std::string fromClient_; // startup bytes not yet whole
    std::string toClient_;
    std::string toServer_;
    bool clientClosed_ = false;
    bool serverClosed_ = false;
    State state_;
};
