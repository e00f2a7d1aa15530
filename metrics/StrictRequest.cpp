#include "metrics/StrictRequest.h"

#include <algorithm>
#include <optional>

namespace {

constexpr unsigned badRequest = 400;
constexpr unsigned notImplemented = 501;

// A field name is a token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, nothing else; a
// blank before the colon leaves one in the name libmicrohttpd keeps.
bool isToken(std::string_view text) {
    constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               others.find(c) != std::string_view::npos;
    });
}

std::string_view trimmed(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// ASCII only, whatever the locale says of letters (a Turkish one lowers I to a dotless i).
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The elements of a comma-separated list, blanks around each taken off, empty ones skipped.
std::vector<std::string_view> elements(std::string_view list) {
    std::vector<std::string_view> found;
    for (size_t at = 0; at <= list.size();) {
        size_t end = std::min(list.find(',', at), list.size());
        std::string_view element = trimmed(list.substr(at, end - at));
        if (!element.empty()) {
            found.push_back(element);
        }
        at = end + 1;
    }
    return found;
}

// A weight as RFC 9110 writes one: 0 to 1 with at most three decimals; none for anything else.
std::optional<double> weight(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1')) {
        return std::nullopt;
    }
    std::string_view decimals = text.substr(1);
    if (!decimals.empty()) {
        if (decimals[0] != '.' || decimals.size() > 4) {
            return std::nullopt;
        }
        decimals.remove_prefix(1);
    }
    double value = text[0] - '0';
    double scale = 0.1;
    for (char c : decimals) {
        if (c < '0' || c > '9' || (text[0] == '1' && c != '0')) {
            return std::nullopt;
        }
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value;
}

} // namespace

unsigned StrictRequest::framingStatus(std::string_view version, const std::vector<Field>& fields) {
    std::optional<std::string_view> length;
    bool transferEncoding = false;
    std::vector<std::string_view> codings;
    for (const auto& [name, value] : fields) {
        if (!isToken(name)) {
            return badRequest;
        }
        if (sameName(name, "Content-Length")) {
            std::string_view digits = trimmed(value);
            if (digits.empty() ||
                digits.find_first_not_of("0123456789") != std::string_view::npos) {
                return badRequest;
            }
            digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
            // Two lengths that differ leave the end of the body in doubt.
            if (length && *length != digits) {
                return badRequest;
            }
            length = digits;
        } else if (sameName(name, "Transfer-Encoding")) {
            transferEncoding = true;
            for (std::string_view coding : elements(value)) {
                codings.push_back(coding);
            }
        }
    }
    if (!transferEncoding) {
        return 0;
    }
    // Read by one part of a chain as the length and by another as chunks, the same bytes would
    // be two different requests; HTTP/1.0 has no transfer codings at all.
    if (length || version != "HTTP/1.1") {
        return badRequest;
    }
    for (std::string_view coding : codings) {
        if (!sameName(trimmed(coding.substr(0, coding.find(';'))), "chunked")) {
            return notImplemented;
        }
    }
    // Chunked exactly once, without parameters: nothing else says where the body ends.
    if (codings.size() != 1 || codings[0].find(';') != std::string_view::npos) {
        return badRequest;
    }
    return 0;
}

bool StrictRequest::acceptsGzip(const std::vector<Field>& fields) {
    std::vector<std::string_view> accepted;
    for (const auto& [name, value] : fields) {
        if (sameName(name, "Accept-Encoding")) {
            for (std::string_view element : elements(value)) {
                accepted.push_back(element);
            }
        }
    }
    std::optional<double> gzip;
    std::optional<double> anyCoding;
    for (std::string_view element : accepted) {
        size_t semicolon = element.find(';');
        std::string_view coding = trimmed(element.substr(0, semicolon));
        double given = 1;
        for (size_t at = semicolon; at != std::string_view::npos;) {
            size_t end = element.find(';', at + 1);
            std::string_view parameter = trimmed(element.substr(at + 1, end - at - 1));
            if (parameter.size() >= 2 && lower(parameter[0]) == 'q' && parameter[1] == '=') {
                given = weight(parameter.substr(2)).value_or(0);
            }
            at = end;
        }
        // Named twice, the lower weight holds: a client that refused it once did mean it.
        if (sameName(coding, "gzip") || sameName(coding, "x-gzip")) {
            gzip = std::min(gzip.value_or(1), given);
        } else if (coding == "*") {
            anyCoding = std::min(anyCoding.value_or(1), given);
        }
    }
    return gzip ? *gzip > 0 : anyCoding.value_or(0) > 0;
}
