#pragma once

#include "Deadline.h"
#include "FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Stands between libpq and a PostgreSQL server so that libpq never acts on a server message
// that netcheck has not read whole first. The session opens the TCP connection to the server
// itself; libpq connects to a loopback port of the relay's own instead, and a thread of the
// relay passes the bytes on: libpq's as they come, the server's only message by message
// through a LoginInspector until the login completes, then everything as it comes. A refused
// message never reaches libpq: the relay closes both connections, and outcome() says why.
//
// libpq 15 has no option to refuse a clear-text password request, and a guard that peeks at
// libpq's own socket cannot know where libpq stands in the stream (libpq reads in chunks of its
// own), so the bytes must pass through a reader that does.
//
// TLS still works end to end: after the server accepts an SSLRequest or GSSENCRequest, the
// encrypted stream is passed on unread (the password then travels inside it).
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
        bool passwordRequested = false;
        std::string sqlstate;    // of an ErrorResponse during the login
        uint32_t iterations = 0; // the SCRAM iteration count the server asked for
        std::string firstBytes;  // the start of a stream that was not the protocol, for words
    };

    // Listens on a loopback port of its own; null, with *error set, when it cannot.
    static std::unique_ptr<LoginRelay> listen(std::string* error);
    ~LoginRelay();
    LoginRelay(const LoginRelay&) = delete;
    LoginRelay& operator=(const LoginRelay&) = delete;

    uint16_t port() const { return port_; }
    // libpq has started a connect to port(): takes the connection that comes from libpqSocket
    // (any other is closed unread) and relays it to server, which is already connected. The
    // login must complete by loginDeadline. Ends the previous relayed connection, if any.
    // False when libpq's connection did not arrive by acceptDeadline.
    bool relay(int libpqSocket, FileDescriptor server, const Deadline& acceptDeadline,
               const Deadline& loginDeadline);
    // Ends the relayed connection, if any, and waits for its thread.
    void stop();
    State state() const;

  private:
    LoginRelay(FileDescriptor listener, uint16_t port);
    void run(const Deadline& loginDeadline);
    // Passes the client's untyped startup messages on; false when the relay must end.
    bool passStartup(const Deadline& deadline, std::string& serverBytes);
    bool passLogin(const Deadline& deadline, std::string serverBytes);
    void passEverything();
    void finish(Outcome outcome);

    FileDescriptor listener_;
    uint16_t port_;
    FileDescriptor client_;
    FileDescriptor server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    State state_;
};
