#pragma once

#include <string_view>
#include <utility>
#include <vector>

// What the metrics server asks of a request before it answers, beyond what libmicrohttpd
// checks itself: framing that cannot be read two ways, as RFC 9112 asks of a server (libmicrohttpd
// takes the first of two Content-Length fields and the rest as a new request, reads
// Content-Length beside Transfer-Encoding, keeps a blank before a colon in the field's name, and
// waits for a body in a transfer coding it cannot read), and the codings Accept-Encoding accepts.
class StrictRequest {
  public:
    // A header field as libmicrohttpd parsed it: name and value.
    using Field = std::pair<std::string_view, std::string_view>;

    // 0 when the framing is sound; else the status to answer with before the connection is
    // closed: 400 (Bad Request), or 501 (Not Implemented) for a transfer coding other than
    // chunked. version is the request line's ("HTTP/1.1").
    static unsigned framingStatus(std::string_view version, const std::vector<Field>& fields);
    // Whether the request's Accept-Encoding fields (one list, however many) let the answer be
    // gzipped: gzip (or x-gzip) with a weight above 0, or, gzip not named, * with one. A weight
    // that cannot be read counts as 0.
    static bool acceptsGzip(const std::vector<Field>& fields);
};
