#pragma once

#include "base/Deadline.h"

#include <cstddef>
#include <optional>
#include <string>

// The password file as libpq 15 reads it (~/.pgpass, or the file PGPASSFILE or the passfile
// keyword names), for a login that libpq makes through the relay: libpq would look the password
// up with the relay's loopback port, which no line names, so the session looks it up with the
// server's own host and port and hands libpq what it finds.
//
// Lines are host:port:database:user:password; the first line whose four fields match gives the
// password. A field of * alone matches anything, a backslash makes the next character literal,
// lines that begin with # are comments. A file that is not a regular file, or that its group or
// others may read, write or run, is ignored with libpq's own warning as a log line.
//
// The file is outside input and read in bounded time and memory, once through: a file larger
// than largestFile, or not read whole by the caller's deadline, is ignored, and a line longer
// than longestLine is skipped, each with a warning in libpq's words.
class PasswordFile {
  public:
    struct Key {
        std::string host; // as the connection names it: the host, else the numeric address
        std::string port;
        std::string database;
        std::string user;
    };

    // The file libpq would read: passfile when it is not empty, else .pgpass in the home folder
    // ($HOME, else the user's entry in the password database); empty without a home folder.
    static std::string path(const std::string& passfile);
    // The password of the first line for key; missing when no line matches or the file is
    // missing, unreadable or ignored.
    static std::optional<std::string> lookup(const std::string& path, const Key& key,
                                             const Deadline& deadline = Deadline::after({}));

    // No login can use a longer line: a server takes a password of at most 64 KiB and a
    // startup message of at most 10,000 bytes for the names.
    static constexpr size_t longestLine = 128 * 1024;
    // Far beyond any site's list of servers; read in a few milliseconds.
    static constexpr long long largestFile = 16LL << 20;
};
