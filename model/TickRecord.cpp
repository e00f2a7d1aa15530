#include "model/TickRecord.h"

#include "base/TextCut.h"
#include "base/TextFormat.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

namespace {

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

ProbeOutcome ProbeOutcome::failed(FailureClass failure, std::optional<std::string> detail) {
    // Server and library texts are outside input: however long, the outcome holds a few KiB.
    if (detail && detail->size() > longestDetail) {
        detail = TextCut::cut(*detail, longestDetail);
    }
    return {false, failure, std::move(detail), {}, {}, {}, {}, {}};
}

std::string TickRecord::newRun() {
    std::random_device random;
    uint64_t id = (static_cast<uint64_t>(random()) << 32) | random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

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
        phases[name] = TextFormat::rounded(milliseconds, 3);
    }
    nlohmann::ordered_json line = {
        {"v", version},
        {"time", rfc3339(time)},
        {"run", run},
        {"pid", pid},
        {"mode", mode},
        {"host", host},
        {"attempt", attempt},
        {"ok", outcome.ok},
        {"score", score ? nlohmann::ordered_json(*score) : nlohmann::ordered_json(nullptr)},
        {"failure", outcome.failure ? nlohmann::ordered_json(failureClassName(*outcome.failure))
                                    : nlohmann::ordered_json(nullptr)},
        {"detail", outcome.detail
                       ? nlohmann::ordered_json(TextCut::cut(*outcome.detail, longestDetail))
                       : nlohmann::ordered_json(nullptr)},
        {"next", optionalText(next)},
        {"ms", TextFormat::rounded(ms, 3)},
        {"phases", phases},
        {"interface", optionalText(outcome.interface)},
        {"source", optionalText(outcome.source)},
        {"hop", optionalText(outcome.hop)},
        {"stage", optionalText(outcome.stage)},
    };
    // Bytes that are not UTF-8 become U+FFFD rather than an exception or a broken line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
