#include "FailureClass.h"

#include <array>
#include <cerrno>

namespace {

struct Entry {
    FailureClass value;
    std::string_view name;  // in the record file
    std::string_view words; // on the screen
};

constexpr std::array<Entry, 17> entries = {{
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

std::optional<FailureClass> failureClassOfErrno(int error) {
    switch (error) {
    case ECONNREFUSED:
        return FailureClass::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return FailureClass::NoRoute;
    case ENETDOWN:
        return FailureClass::LinkDown;
    case ETIMEDOUT:
        return FailureClass::Timeout;
    case ECONNRESET:
    case EPIPE:
        return FailureClass::Reset;
    default:
        return std::nullopt;
    }
}
