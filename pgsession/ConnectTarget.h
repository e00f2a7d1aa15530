#pragma once

#include "base/Deadline.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where a connection goes, as its connection string says and libpq's defaults (the
// environment's first) fill in: host, numeric address, port and the time limit, and whether
// libpq gets there through the login relay (TCP) or alone (a Unix-domain socket). For a login
// through the relay it also says what libpq is told in the server's place, and turns libpq's
// texts about the relay back into texts about the server.
class ConnectTarget {
  public:
    // An option of libpq's connection string: keyword and value.
    using Option = std::pair<std::string, std::string>;

    ConnectTarget() = default;
    // Reads conninfo as libpq would; a relayed login without a password of its own looks its
    // password up in the password file here, with the server's host and port, within the
    // connect's deadline.
    explicit ConnectTarget(const std::string& conninfo);

    // Why the session cannot connect to what the string names, in libpq's words where libpq
    // has some; missing when it can.
    const std::optional<std::string>& error() const { return error_; }
    const std::string& host() const { return host_; } // as written; shown in texts
    // A numeric address to use instead of resolving host.
    const std::string& hostaddr() const { return hostaddr_; }
    const std::string& port() const { return port_; }
    // The role and the database the login asks for (the database is the role's when unnamed).
    const std::string& user() const { return user_; }
    const std::string& database() const { return database_; }
    bool relayed() const { return relayed_; }
    // connect_timeout as libpq reads it: 1 counts as 2, 0 or missing means no limit.
    std::optional<double> limit() const { return limit_; }
    // The connect's limit counted from when the string was read: reading the password file
    // takes from the connect's time, not time of its own.
    const Deadline& connectDeadline() const { return connectDeadline_; }
    // The password file that gave the login's password, when the session read it in libpq's
    // place.
    std::optional<std::string> passwordFile() const;

    // The server's numeric address, once the connect has reached it.
    void setAddress(std::string address) { address_ = std::move(address); }
    const std::string& address() const { return address_; }
    // What libpq writes before every failure of a connection to the server.
    std::string identity() const;

    // libpq's options for a login through a relay on relayPort: the connection string's with
    // the relay's address and port in place of the server's (the host name kept, for TLS's name
    // checks), and with the password the session read from the file.
    std::vector<Option> relayOptions(uint16_t relayPort) const;
    // libpq's text with the identity of the relay on relayPort replaced by the server's.
    std::string serverText(std::string text, uint16_t relayPort) const;

  private:
    // The host as a password file line and libpq's texts name it: the host, else the address.
    const std::string& shownHost() const { return host_.empty() ? hostaddr_ : host_; }

    std::optional<std::string> error_;
    std::string host_;
    std::string hostaddr_;
    std::string port_;
    std::string user_;
    std::string database_;
    bool relayed_ = false;
    std::optional<double> limit_;
    Deadline connectDeadline_ = Deadline::after({});
    std::string address_;
    // The options the connection string gives, in libpq's order.
    std::vector<Option> given_;
    // A relayed login without a password of its own: the password file read in libpq's place,
    // and what it gave.
    std::string passfile_;
    std::optional<std::string> filePassword_;
};
