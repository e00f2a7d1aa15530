#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <string>

// What a plain HTTP/1.0 GET on loopback brought back; status 0 when no answer came.
struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
    std::chrono::microseconds took{0};
};

// A TCP connection to address:port, the address a numeric IPv4 or IPv6 one; flags go to socket(2)
// (SOCK_NONBLOCK: the connect is under way, not done). Not valid when it could not be made.
FileDescriptor tcpConnect(const std::string& address, uint16_t port, int flags = 0);
// GET path (already escaped) from address:port, closing the connection after the answer.
HttpAnswer httpGet(const std::string& address, uint16_t port, const std::string& path,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Sends raw bytes as a request and returns whatever came back before the peer closed or the
// deadline passed.
std::string httpRaw(const std::string& address, uint16_t port, const std::string& request,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5));
// Percent-escapes a query parameter's value.
std::string urlEscaped(const std::string& value);
