#pragma once

#include "TextFormat.h"
#include "platform/URLRequest.h"

#include <optional>

namespace platform {

// Blocking HTTP exchanges (libcurl easy interface).
class URLConnection {
  public:
    struct HTTPURLResponse {
        long statusCode;
    };

    // Returns when the answer has arrived whole or the request has failed. On success response
    // holds the status and error stays missing; on failure error holds the client's text and
    // response stays missing. The body is read and dropped as it arrives.
    static void sendSynchronousRequestReturningResponseError(
        const URLRequest& request, std::optional<HTTPURLResponse>& response, Text& error);
};

} // namespace platform
