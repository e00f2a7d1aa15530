#pragma once

#include "base/ConnectWitness.h"
#include "base/Deadline.h"
#include "base/FailureClass.h"
#include "base/FileDescriptor.h"

#include <optional>
#include <string>

// Opens the TCP connection to a database server as libpq would (each address of the host in
// turn, within one deadline), so that the reason a connect failed is an errno and not words in
// some language. Error texts are worded as libpq 15 words them.
class ServerConnector {
  public:
    struct Result {
        FileDescriptor socket;               // connected, non-blocking; invalid on failure
        std::optional<FailureClass> failure; // none: connected
        int error = 0;                       // the errno of the last attempt, 0 for none
        std::string address;                 // the numeric address connected to (or last tried)
        std::string text;      // libpq's words for the failure, each attempt's in turn
        std::string hop;       // the address the kernel's evidence named, if any
        bool timedOut = false; // the last attempt ran out of time, whatever the evidence says
    };
    // host is shown in texts; hostaddr, when not empty, is the numeric address to use instead
    // of resolving host. Waits through wait. With a witness, each IPv4 attempt is watched by it
    // and judged by it when it fails.
    static Result open(const std::string& host, const std::string& hostaddr,
                       const std::string& port, const Deadline& deadline,
                       const PollFunction& wait = ::poll, ConnectWitness* witness = nullptr);
    // What libpq writes before every failure of a connection to that server.
    static std::string identity(const std::string& host, const std::string& address,
                                const std::string& port);
};
