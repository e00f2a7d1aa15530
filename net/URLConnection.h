#pragma once

#include "base/FailureClass.h"
#include "base/PollFunction.h"
#include "base/TextFormat.h"
#include "net/URLRequest.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Blocking HTTP exchanges (libcurl), whose waits go through a poll function of the caller's.
class URLConnection {
  public:
    struct HTTPURLResponse {
        long statusCode;
    };

    // How the exchange went: the failure's class where it failed (from libcurl's code, the
    // socket's errno and what the kernel knows of the failure: ConnectEvidence), the address
    // that evidence names, how far a timed-out exchange got ("connect", "answer", "midway"),
    // and libcurl's own timers in milliseconds (dns, connect, first_byte, total).
    struct Transfer {
        std::optional<FailureClass> failure;
        std::optional<std::string> hop;
        std::optional<std::string> stage;
        std::vector<std::pair<std::string, double>> phases;
    };

    // Returns when the answer has arrived whole or the request has failed. On success response
    // holds the status and error stays missing; on failure error holds the client's text and
    // response stays missing. The body is read and dropped as it arrives. The request goes to
    // the host named, never through a proxy. Every wait on the network goes through wait.
    static void sendSynchronousRequestReturningResponseError(
        const URLRequest& request, std::optional<HTTPURLResponse>& response, Text& error,
        Transfer* transfer = nullptr, const PollFunction& wait = ::poll);
};
