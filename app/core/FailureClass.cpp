#include "FailureClass.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<FailureClass, std::string_view>, 14> names = {{
    {FailureClass::Dns, "dns"},
    {FailureClass::NoRoute, "no_route"},
    {FailureClass::LinkDown, "link_down"},
    {FailureClass::CellularNotAllowed, "cellular_not_allowed"},
    {FailureClass::Refused, "refused"},
    {FailureClass::Timeout, "timeout"},
    {FailureClass::Reset, "reset"},
    {FailureClass::Protocol, "protocol"},
    {FailureClass::HttpStatus, "http_status"},
    {FailureClass::Auth, "auth"},
    {FailureClass::Database, "database"},
    {FailureClass::Query, "query"},
    {FailureClass::Lost, "lost"},
    {FailureClass::Other, "other"},
}};

} // namespace

std::string_view failureClassName(FailureClass failure) {
    for (const auto& [value, name] : names) {
        if (value == failure) {
            return name;
        }
    }
    return "other";
}

std::optional<FailureClass> failureClassNamed(std::string_view name) {
    for (const auto& [value, text] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}
