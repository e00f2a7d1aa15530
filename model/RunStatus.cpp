#include "model/RunStatus.h"

#include "base/TextFormat.h"

#include "model/ScoreWindow.h"

#include <algorithm>
#include <cmath>

double RunStatus::chartHeight(double ms, double ceilingMs) {
    double floor = chartFloorMs;
    if (!(ms > floor)) {
        return 0;
    }
    return std::clamp(std::log(ms / floor) / std::log(ceilingMs / floor), 0.0, 1.0);
}

double RunStatus::chartTopMs(const Mode& mode) {
    return mode.limitSeconds ? *mode.limitSeconds * 1000 : chartCeilingMs;
}

RunStatus::Progress RunStatus::waiting(const Mode& mode, double elapsedMs) {
    Progress progress;
    progress.line = "Waiting for " + mode.waitingFor + "\u2026 " +
                    TextFormat::format("%.1f s", elapsedMs / 1000);
    if (mode.limitSeconds) {
        progress.line += TextFormat::format(" of %g s", *mode.limitSeconds);
    }
    progress.height = chartHeight(elapsedMs, chartTopMs(mode));
    return progress;
}

std::string RunStatus::stateWord(int score) {
    return std::string(ScoreWindow::stateFor(score).word);
}

std::string RunStatus::duration(double ms) {
    if (ms < 1) {
        return TextFormat::format("%.2f ms", ms);
    }
    if (ms < 9.95) {
        return TextFormat::format("%.1f ms", ms);
    }
    if (ms < 999.5) {
        return TextFormat::format("%.0f ms", ms);
    }
    return ms < 9995 ? TextFormat::format("%.2f s", ms / 1000)
                     : TextFormat::format("%.1f s", ms / 1000);
}

std::string RunStatus::countsLine(long long ok, long long attempts, double lossPercent) {
    return TextFormat::format("%lld of %lld ok, %.1f%% loss", ok, attempts, lossPercent);
}

std::string RunStatus::latencyLine(double medianMs, double p95Ms) {
    return "median " + duration(medianMs) + ", p95 " + duration(p95Ms);
}

std::string RunStatus::clockTime(std::chrono::system_clock::time_point time) {
    return TextFormat::localTime(time, "%H:%M:%S");
}

std::string RunStatus::failureWords(const ProbeOutcome& outcome,
                                    std::optional<double> limitSeconds) {
    FailureClass failure = outcome.failure.value_or(FailureClass::Other);
    if (failure == FailureClass::Timeout && limitSeconds) {
        return TextFormat::format("No answer within %g s", *limitSeconds);
    }
    if (failure == FailureClass::HttpStatus && outcome.detail) {
        return oneLine(*outcome.detail); // "HTTP 503"
    }
    return std::string(failureClassWords(failure));
}

std::string RunStatus::oneLine(std::string_view text) {
    std::string out;
    bool blank = true; // drops leading blanks and runs of them
    size_t i = 0;
    while (i < text.size()) {
        size_t length = TextFormat::utf8Length(std::string_view(text).substr(i));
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

RunStatus RunStatus::of(const Mode& mode, int attempts, std::optional<int> score,
                        const TickStatistics& statistics) {
    RunStatus status;
    if (mode.number == 0 || mode.title.empty()) {
        status.target = "Press 1, 2 or 3 to start";
        status.accessibleName = "netcheck: " + status.target;
        return status;
    }
    status.activeMode = mode.number;
    status.target = mode.title + " " + mode.target;
    if (!score) {
        status.state =
            TextFormat::format("Measuring %d/%d", attempts, ScoreWindow::firstScoredTick);
    } else {
        status.state = stateWord(*score);
        status.score = TextFormat::format("%d/%d", *score, ScoreWindow::highest);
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
    status.lastRecord = last;
    if (last.outcome.ok) {
        status.lastTick = "OK in " + duration(last.ms);
    } else {
        status.lastTick = failureWords(last.outcome, mode.limitSeconds);
        status.next = last.next.value_or("");
        if (last.outcome.detail) {
            status.detail = oneLine(*last.outcome.detail);
            if (status.detail == status.lastTick) {
                status.detail.clear();
            }
        }
    }
    status.since = "since " + TextFormat::localTime(statistics.currentRunSince(), "%H:%M:%S");
    status.counts = countsLine(statistics.ok(), statistics.attempts(), statistics.lossPercent());
    auto median = statistics.medianMs();
    auto p95 = statistics.p95Ms();
    status.latency =
        median && p95 ? latencyLine(*median, *p95) : std::string("no latency yet: no tick was ok");
    int outageTicks = statistics.longestOutageTicks();
    // One failed tick tells nothing of how long the host was away, only that it was.
    status.outage = outageTicks == 0 ? std::string("no outage")
                    : outageTicks == 1
                        ? std::string("longest outage 1 tick")
                        : TextFormat::format("longest outage %d ticks (%.1f s)", outageTicks,
                                             statistics.longestOutageSeconds());

    double ceilingMs = chartTopMs(mode);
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
    description += ", " + status.since + ". ";
    if (!status.next.empty()) {
        description += status.next + ". ";
    }
    status.accessibleDescription =
        description + status.counts + ". " + status.latency + ". " + status.outage + ".";
    return status;
}
