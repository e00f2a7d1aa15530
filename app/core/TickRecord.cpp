#include "TickRecord.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// Server texts are outside input: cut to size, at a character boundary.
std::string capped(const std::string& text) {
    if (text.size() <= TickRecord::longestDetail) {
        return text;
    }
    size_t kept = TickRecord::longestDetail;
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
        --kept;
    }
    return text.substr(0, kept) + " [... " + std::to_string(text.size() - kept) +
           " more bytes left out]";
}

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

std::string TickRecord::rfc3339(std::chrono::system_clock::time_point time) {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis % 1000));
    return text;
}

std::string TickRecord::toJson() const {
    nlohmann::ordered_json phases = nlohmann::ordered_json::object();
    for (const auto& [name, milliseconds] : outcome.phases) {
        phases[name] = milliseconds;
    }
    nlohmann::ordered_json line = {
        {"time", rfc3339(time)},
        {"mode", mode},
        {"host", host},
        {"attempt", attempt},
        {"ok", outcome.ok},
        {"score", score ? nlohmann::ordered_json(*score) : nlohmann::ordered_json(nullptr)},
        {"failure", outcome.failure ? nlohmann::ordered_json(failureClassName(*outcome.failure))
                                    : nlohmann::ordered_json(nullptr)},
        {"detail", outcome.detail ? nlohmann::ordered_json(capped(*outcome.detail))
                                  : nlohmann::ordered_json(nullptr)},
        {"ms", ms},
        {"phases", phases},
        {"interface", optionalText(outcome.interface)},
        {"source", optionalText(outcome.source)},
    };
    // Bytes that are not UTF-8 become U+FFFD rather than an exception or a broken line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
