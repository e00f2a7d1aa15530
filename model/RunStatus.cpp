#include "model/RunStatus.h"

#include "base/TextFormat.h"

#include "model/ScoreWindow.h"

#include <algorithm>
#include <cmath>

namespace {

// Where ms stands on a chart whose top is scale, the log of the top over the floor.
double heightOnScale(double ms, double scale) {
    if (!(ms > RunStatus::chartFloorMs)) {
        return 0;
    }
    return std::clamp(std::log(ms / RunStatus::chartFloorMs) / scale, 0.0, 1.0);
}

} // namespace

double RunStatus::chartHeight(double ms, double ceilingMs) {
    return heightOnScale(ms, std::log(ceilingMs / chartFloorMs));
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
    status.update(mode, attempts, score, statistics);
    return status;
}

void RunStatus::update(const Mode& mode, int attempts, std::optional<int> shownScore,
                       const TickStatistics& statistics) {
    // Every field is set anew, each text into the memory it had.
    activeMode = 0;
    for (std::string* text :
         {&target, &state, &score, &lastTick, &next, &detail, &since, &counts, &latency, &outage,
          &chartCaption, &link, &linkChange, &accessibleName, &accessibleDescription}) {
        text->clear();
    }
    chart.clear();
    guide.clear();
    ladder.clear();
    if (mode.number == 0 || mode.title.empty()) {
        lastRecord.reset();
        target = "Press 1, 2 or 3 to start";
        accessibleName.append("netcheck: ").append(target);
        return;
    }
    activeMode = mode.number;
    target.append(mode.title).append(" ").append(mode.target);
    if (!shownScore) {
        state.append("Measuring ")
            .append(std::to_string(attempts))
            .append("/")
            .append(std::to_string(ScoreWindow::firstScoredTick));
    } else {
        state = stateWord(*shownScore);
        score.append(std::to_string(*shownScore))
            .append("/")
            .append(std::to_string(ScoreWindow::highest));
    }
    accessibleName.append("netcheck: ").append(state);
    if (!score.empty()) {
        accessibleName.append(", ").append(score);
    }
    accessibleName.append(", ").append(mode.title).append(" ").append(mode.host);

    const auto& recent = statistics.recent();
    if (recent.empty()) {
        lastRecord.reset();
        return;
    }
    const TickRecord& last = recent.back();
    if (lastRecord) {
        *lastRecord = last;
    } else {
        lastRecord = last;
    }
    if (last.outcome.ok) {
        lastTick.append("OK in ").append(duration(last.ms));
    } else {
        lastTick = failureWords(last.outcome, mode.limitSeconds);
        next = last.next.value_or("");
        if (last.outcome.detail) {
            detail = oneLine(*last.outcome.detail);
            if (detail == lastTick) {
                detail.clear();
            }
        }
    }
    since.append("since ").append(TextFormat::localTime(statistics.currentRunSince(), "%H:%M:%S"));
    counts = countsLine(statistics.ok(), statistics.attempts(), statistics.lossPercent());
    auto median = statistics.medianMs();
    auto p95 = statistics.p95Ms();
    latency = median && p95 ? latencyLine(*median, *p95) : "no latency yet: no tick was ok";
    int outageTicks = statistics.longestOutageTicks();
    // One failed tick tells nothing of how long the host was away, only that it was.
    outage = outageTicks == 0 ? std::string("no outage")
             : outageTicks == 1
                 ? std::string("longest outage 1 tick")
                 : TextFormat::format("longest outage %d ticks (%.1f s)", outageTicks,
                                      statistics.longestOutageSeconds());

    double ceilingMs = chartTopMs(mode);
    chartCaption.append("Last ")
        .append(std::to_string(TickStatistics::recentCount))
        .append(" ticks, newest on the right. Bar height: latency, log scale, top ")
        .append(duration(ceilingMs))
        .append(". Hatched: failed.");
    const TickRecord* previous = nullptr;
    double scale = std::log(ceilingMs / chartFloorMs);
    chart.reserve(recent.size());
    for (const TickRecord& record : recent) {
        Cell cell;
        cell.ok = record.outcome.ok;
        cell.height = cell.ok ? heightOnScale(record.ms, scale) : 1;
        cell.interfaceChanged = previous && previous->outcome.interface &&
                                record.outcome.interface &&
                                *previous->outcome.interface != *record.outcome.interface;
        chart.push_back(cell);
        previous = &record;
    }

    accessibleDescription.append(lastTick);
    if (!detail.empty()) {
        accessibleDescription.append(" (").append(detail).append(")");
    }
    accessibleDescription.append(", ").append(since).append(". ");
    if (!next.empty()) {
        accessibleDescription.append(next).append(". ");
    }
    accessibleDescription.append(counts)
        .append(". ")
        .append(latency)
        .append(". ")
        .append(outage)
        .append(".");
}
