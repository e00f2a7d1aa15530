#include "PanelStatus.h"

#include "ScoreWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

template <typename... Args> std::string format(const char* pattern, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
size_t sequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xC2)) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    if ((length == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) ||
        (length == 3 && lead == 0xED && byte(i + 1) >= 0xA0) ||
        (length == 4 && (lead > 0xF4 || (lead == 0xF0 && byte(i + 1) < 0x90) ||
                         (lead == 0xF4 && byte(i + 1) >= 0x90)))) {
        return 0; // overlong, surrogate or beyond U+10FFFF
    }
    return length;
}

double chartHeight(double ms, double ceilingMs) {
    double floor = PanelStatus::chartFloorMs;
    if (!(ms > floor)) {
        return 0;
    }
    return std::clamp(std::log(ms / floor) / std::log(ceilingMs / floor), 0.0, 1.0);
}

} // namespace

std::string PanelStatus::clockTime(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

PanelStatus::Progress PanelStatus::waiting(const Mode& mode, double elapsedMs) {
    Progress progress;
    progress.line =
        "Waiting for " + mode.waitingFor + "\u2026 " + format("%.1f s", elapsedMs / 1000);
    if (mode.limitSeconds) {
        progress.line += format(" of %g s", *mode.limitSeconds);
    }
    progress.height =
        chartHeight(elapsedMs, mode.limitSeconds ? *mode.limitSeconds * 1000 : chartCeilingMs);
    return progress;
}

std::string PanelStatus::stateWord(int score) {
    return score >= 5 ? "Good" : score >= 3 ? "Unstable" : score >= 1 ? "Poor" : "Down";
}

std::string PanelStatus::duration(double ms) {
    if (ms < 1) {
        return format("%.2f ms", ms);
    }
    if (ms < 9.95) {
        return format("%.1f ms", ms);
    }
    if (ms < 999.5) {
        return format("%.0f ms", ms);
    }
    return ms < 9995 ? format("%.2f s", ms / 1000) : format("%.1f s", ms / 1000);
}

std::string PanelStatus::failureWords(const ProbeOutcome& outcome,
                                      std::optional<double> limitSeconds) {
    FailureClass failure = outcome.failure.value_or(FailureClass::Other);
    if (failure == FailureClass::Timeout && limitSeconds) {
        return format("No answer within %g s", *limitSeconds);
    }
    if (failure == FailureClass::HttpStatus && outcome.detail) {
        return oneLine(*outcome.detail); // "HTTP 503"
    }
    return std::string(failureClassWords(failure));
}

std::string PanelStatus::oneLine(std::string_view text) {
    std::string out;
    bool blank = true; // drops leading blanks and runs of them
    size_t i = 0;
    while (i < text.size()) {
        size_t length = sequenceLength(text, i);
        auto lead = static_cast<unsigned char>(text[i]);
        bool control = length == 1 && (lead < 0x20 || lead == 0x7F);
        bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // U+2028 and U+2029 break a line wherever the text is drawn.
        bool separator =
            length == 3 && (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029");
        std::string_view piece;
        if (control || c1 || separator || lead == ' ') {
            piece = blank ? "" : " ";
            blank = true;
        } else {
            piece = length == 0 ? "\uFFFD" : text.substr(i, length);
            blank = false;
        }
        if (out.size() + piece.size() > longestLine) {
            break;
        }
        out += piece;
        i += std::max<size_t>(length, 1);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    if (i < text.size()) {
        out += "\u2026";
    }
    return out;
}

PanelStatus PanelStatus::of(const Mode& mode, int attempts, std::optional<int> score,
                            const TickStatistics& statistics) {
    PanelStatus status;
    if (mode.number == 0 || mode.title.empty()) {
        status.target = "Press 1, 2 or 3 to start";
        status.accessibleName = "netcheck: " + status.target;
        return status;
    }
    status.activeMode = mode.number;
    status.target = mode.title + " " + mode.target;
    if (!score) {
        status.state = format("Measuring %d/%d", attempts, ScoreWindow::firstScoredTick);
    } else {
        status.state = stateWord(*score);
        status.score = format("%d/5", *score);
    }
    std::string name = "netcheck: " + status.state;
    if (!status.score.empty()) {
        name += ", " + status.score;
    }
    status.accessibleName = name + ", " + mode.title + " " + mode.host;

    const auto& recent = statistics.recent();
    if (recent.empty()) {
        return status;
    }
    const TickRecord& last = recent.back();
    if (last.outcome.ok) {
        status.lastTick = "OK in " + duration(last.ms);
    } else {
        status.lastTick = failureWords(last.outcome, mode.limitSeconds);
        if (last.outcome.detail) {
            status.detail = oneLine(*last.outcome.detail);
            if (status.detail == status.lastTick) {
                status.detail.clear();
            }
        }
    }
    status.since = "since " + clockTime(statistics.currentRunSince());
    status.counts = format("%d of %d ok, %.1f%% loss", statistics.ok(), statistics.attempts(),
                           statistics.lossPercent());
    auto median = statistics.medianMs();
    auto p95 = statistics.p95Ms();
    status.latency = median && p95 ? "median " + duration(*median) + ", p95 " + duration(*p95)
                                   : std::string("no latency yet: no tick was ok");
    int outageTicks = statistics.longestOutageTicks();
    // One failed tick tells nothing of how long the host was away, only that it was.
    status.outage = outageTicks == 0   ? std::string("no outage")
                    : outageTicks == 1 ? std::string("longest outage 1 tick")
                                       : format("longest outage %d ticks (%.1f s)", outageTicks,
                                                statistics.longestOutageSeconds());

    double ceilingMs = mode.limitSeconds ? *mode.limitSeconds * 1000 : chartCeilingMs;
    status.chartCaption = "Last " + std::to_string(TickStatistics::recentCount) +
                          " ticks, newest on the right. Bar height: latency, log scale, top " +
                          duration(ceilingMs) + ". Hatched: failed.";
    const TickRecord* previous = nullptr;
    for (const TickRecord& record : recent) {
        Cell cell;
        cell.ok = record.outcome.ok;
        cell.height = cell.ok ? chartHeight(record.ms, ceilingMs) : 1;
        cell.interfaceChanged = previous && previous->outcome.interface &&
                                record.outcome.interface &&
                                *previous->outcome.interface != *record.outcome.interface;
        status.chart.push_back(cell);
        previous = &record;
    }

    std::string description = status.lastTick;
    if (!status.detail.empty()) {
        description += " (" + status.detail + ")";
    }
    status.accessibleDescription = description + ", " + status.since + ". " + status.counts + ". " +
                                   status.latency + ". " + status.outage + ".";
    return status;
}
