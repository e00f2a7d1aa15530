#include "FailureClass.h"

#include <array>

namespace {

struct Entry {
    FailureClass value;
    std::string_view name;  // in the record file
    std::string_view words; // on the screen
};

constexpr std::array<Entry, 19> entries = {{
    {FailureClass::Dns, "dns", "Host name not found"},
    {FailureClass::NoRoute, "no_route", "No route to host"},
    {FailureClass::LinkDown, "link_down", "Link is down"},
    {FailureClass::CellularNotAllowed, "cellular_not_allowed", "Cellular not allowed"},
    {FailureClass::Refused, "refused", "Connection refused"},
    {FailureClass::Timeout, "timeout", "No answer in time"},
    {FailureClass::Reset, "reset", "Connection reset"},
    {FailureClass::Protocol, "protocol", "Unexpected answer"},
    {FailureClass::HttpStatus, "http_status", "HTTP error"},
    {FailureClass::Auth, "auth", "Password rejected"},
    {FailureClass::LoginDenied, "login_denied", "Login not allowed"},
    {FailureClass::NoPassword, "no_password", "No password set"},
    {FailureClass::InsecureAuth, "insecure_auth", "Refused clear-text password request"},
    {FailureClass::Database, "database", "Database unavailable"},
    {FailureClass::Query, "query", "Query failed"},
    {FailureClass::Lost, "lost", "Connection lost"},
    {FailureClass::ServerBusy, "server_busy", "Server has no free connection"},
    {FailureClass::ServerUnavailable, "server_unavailable", "Server not accepting connections"},
    {FailureClass::Other, "other", "Failed"},
}};

} // namespace

std::string_view failureClassName(FailureClass failure) {
    for (const auto& entry : entries) {
        if (entry.value == failure) {
            return entry.name;
        }
    }
    return "other";
}

std::string_view failureClassWords(FailureClass failure) {
    for (const auto& entry : entries) {
        if (entry.value == failure) {
            return entry.words;
        }
    }
    return "Failed";
}

std::optional<FailureClass> failureClassNamed(std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    return std::nullopt;
}

FailureClass failureClassOf(NetworkError error) {
    switch (error) {
    case NetworkError::Refused:
        return FailureClass::Refused;
    case NetworkError::NoRoute:
        return FailureClass::NoRoute;
    case NetworkError::NetworkDown:
        return FailureClass::LinkDown;
    case NetworkError::Timeout:
        return FailureClass::Timeout;
    case NetworkError::Reset:
        return FailureClass::Reset;
    case NetworkError::Other:
        break;
    }
    return FailureClass::Other;
}
