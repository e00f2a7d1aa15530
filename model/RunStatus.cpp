/*
 * Turns a mode, its tick statistics and a score into the words and chart cells a view draws. At
 * the centre is update: it empties the status, stops early for an idle mode or a run without
 * ticks, and otherwise fills the texts through the small formatting functions, with
 * accessibleDescription last because it joins the others. For the reserved space, roomFor calls
 * those same functions with extreme values, so the room follows the real wording. Failure details
 * pass through cleaned before they are shown. While the mode stays the same, its room is kept from
 * one update to the next.
 */
#include "model/RunStatus.h"

#include "base/TextFormat.h"

#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "model/ScoreWindow.h"

#include <algorithm>
#include <cmath>

namespace {

// Where ms stands on a chart whose top is scale, the log of the top over the floor.
double heightOnScale(double ms, double scale) {
    // Written as a negation so that NaN also lands on 0, and so that the logarithm never sees zero
    // or a negative time.
    if (!(ms > RunStatus::chartFloorMs)) {
        return 0;
    }
    // With the top at 1000 ms, 10 ms is log(100) / log(10000) = 0.5; times above the top stay at
    // 1.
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
    // The same scale as the finished cells, so the waiting bar stands where an ok tick of that
    // length would, and stays at 1 once the top is passed.
    progress.height = chartHeight(elapsedMs, chartTopMs(mode));
    return progress;
}

std::string RunStatus::stateWord(int score) {
    return std::string(ScoreWindow::stateFor(score).word);
}

namespace {

struct MarkEntry {
    RunStatus::Layer::Mark mark;
    std::string_view sign;
    std::string_view words;
};

constexpr MarkEntry marks[] = {
    {RunStatus::Layer::Mark::Waiting, "\u00B7", "waiting"},
    {RunStatus::Layer::Mark::Trying, "\u2026", "trying\u2026"},
    {RunStatus::Layer::Mark::Ok, "\u2713", "ok"},
    {RunStatus::Layer::Mark::Failed, "\u2717", "failed"},
    {RunStatus::Layer::Mark::NotTried, "\u2013", "not tried"},
};

const MarkEntry& markEntry(RunStatus::Layer::Mark mark) {
    for (const MarkEntry& entry : marks) {
        if (entry.mark == mark) {
            return entry;
        }
    }
    // A mark missing from the table reads as waiting, so a new Mark needs its own entry there.
    return marks[0];
}

} // namespace

std::string RunStatus::markWords(Layer::Mark mark) {
    return std::string(markEntry(mark).words);
}

std::string RunStatus::markSign(Layer::Mark mark) {
    return std::string(markEntry(mark).sign);
}

RunStatus::Room RunStatus::roomFor(const Mode& mode) {
    Room room;
    room.words = {"Measuring"};
    for (int score = 0; score <= ScoreWindow::highest; ++score) {
        std::string word = stateWord(score);
        // Scores can share a word, as 3 and 4 do; it is listed once.
        if (std::find(room.words.begin(), room.words.end(), word) == room.words.end()) {
            room.words.push_back(word);
        }
    }
    room.counts = {
        TextFormat::format("tick %d of %d", ScoreWindow::firstScoredTick - 1,
                           ScoreWindow::firstScoredTick),
        TextFormat::format("score %d of %d", ScoreWindow::highest, ScoreWindow::highest)};
    room.since = "since 00:00:00";
    // A day and more of ticks.
    room.numbers = {countsLine(99999, 99999, 100), latencyLine(999, 1999), noLatency,
                    outageLine(99999, 99999)};
    // The longest names the kernel gives an interface and an IPv4 address.
    NextStep::Values values = NextStep::of(ProbeModes::recordName(mode.number), mode.host,
                                           std::string(15, 'n'), "255.255.255.255");
    // Each of a class's next steps: what the kernel's evidence names (the host itself, a hop
    // between) and how far a timed-out exchange got pick among them.
    std::vector<NextStep::Values> variants(6, values);
    // Index 0 keeps hop and stage empty, 1 and 2 make variant answer "host" and "between", and 3
    // to 5 carry one stage each.
    variants[1].hop = mode.host;
    variants[2].hop = "255.255.255.254";
    for (size_t v = 3; const char* stage : {"connect", "answer", "midway"}) {
        variants[v++].stage = stage;
    }
    // Counts on Other being the last class and on the values running from 0 without gaps; a class
    // placed after it would get no room.
    for (int i = 0; i <= static_cast<int>(FailureClass::Other); ++i) {
        auto failure = static_cast<FailureClass>(i);
        room.reasons.push_back(
            failureWords(ProbeOutcome::failed(failure, std::nullopt), mode.limitSeconds));
        for (const NextStep::Values& variant : variants) {
            std::string next = NextStep::text(failure, variant);
            if (std::find(room.nexts.begin(), room.nexts.end(), next) == room.nexts.end()) {
                room.nexts.push_back(std::move(next));
            }
        }
    }
    return room;
}

std::string RunStatus::duration(double ms) {
    if (ms < 1) {
        return TextFormat::format("%.2f ms", ms);
    }
    // The limits sit where rounding would add a digit: 9.96 would print as "10.0 ms" here and so
    // goes on to "10 ms", 999.7 becomes "1.00 s" and 9996 becomes "10.0 s".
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

std::string RunStatus::outageLine(int ticks, double seconds) {
    // One failed tick tells nothing of how long the host was away, only that it was.
    return ticks == 0   ? std::string("no outage")
           : ticks == 1 ? std::string("longest outage 1 tick")
                        : TextFormat::format("longest outage %d ticks (%.1f s)", ticks, seconds);
}

std::string RunStatus::latencyLine(double medianMs, double p95Ms) {
    return "median " + duration(medianMs) + ", p95 " + duration(p95Ms);
}

std::string RunStatus::clockTime(std::chrono::system_clock::time_point time) {
    return TextFormat::localTime(time, "%H:%M:%S");
}

std::string RunStatus::failureWords(const ProbeOutcome& outcome,
                                    std::optional<double> limitSeconds) {
    // A failed outcome without a class reads as Other. A timeout without a limit falls through to
    // the general words of its class.
    FailureClass failure = outcome.failure.value_or(FailureClass::Other);
    if (failure == FailureClass::Timeout && limitSeconds) {
        return TextFormat::format("No answer within %g s", *limitSeconds);
    }
    if (failure == FailureClass::HttpStatus && outcome.detail) {
        return oneLine(*outcome.detail); // "HTTP 503"
    }
    return std::string(failureClassWords(failure));
}

namespace {

// Outside text as the panel draws it: control characters and broken UTF-8 become spaces or
// U+FFFD, runs of blanks one space; with keepBreaks each run of line breaks is one, else a space.
// Beyond longest bytes it is cut with an ellipsis.
std::string cleaned(std::string_view text, bool keepBreaks, size_t longest) {
    std::string out;
    bool blank = true;  // drops leading blanks and runs of them
    bool broken = true; // drops leading line breaks and runs of them
    size_t i = 0;
    auto trimEnd = [&out] {
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
    };
    // Each round takes one character, or one byte where utf8Length gives 0, chooses the piece that
    // stands for it and appends that piece whole. An empty piece drops the character.
    while (i < text.size()) {
        size_t length = TextFormat::utf8Length(text.substr(i));
        auto lead = static_cast<unsigned char>(text[i]);
        bool lineBreak = length == 1 && (lead == '\n' || lead == '\r');
        bool control = length == 1 && (lead < 0x20 || lead == 0x7F);
        // U+0080 to U+009F, encoded as C2 80 to C2 9F; C2 A0, the no-break space, is kept as text.
        bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // U+2028 and U+2029 break a line wherever the text is drawn.
        bool separator =
            length == 3 && (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029");
        std::string_view piece;
        if (keepBreaks && (lineBreak || separator)) {
            // Blanks before a break go here, and setting blank drops those after it: "a  \n b"
            // becomes "a\nb". The broken flag swallows the second half of a \r\n pair, and blank
            // lines too.
            trimEnd();
            piece = broken ? "" : "\n";
            broken = blank = true;
        } else if (control || c1 || separator || lead == ' ') {
            piece = blank ? "" : " ";
            blank = true;
        } else {
            piece = length == 0 ? "\uFFFD" : text.substr(i, length);
            blank = broken = false;
        }
        // Checked before appending, so a character is never split. The ellipsis comes on top, so a
        // cut text can be up to 3 bytes longer than longest.
        if (out.size() + piece.size() > longest) {
            break;
        }
        out += piece;
        // A broken byte has length 0; stepping by at least 1 keeps the loop moving.
        i += std::max<size_t>(length, 1);
    }
    trimEnd();
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    if (i < text.size()) {
        out += "\u2026";
    }
    return out;
}

} // namespace

std::string RunStatus::oneLine(std::string_view text) {
    return cleaned(text, false, longestLine);
}

std::string RunStatus::lines(std::string_view text) {
    // No text can exceed npos, so nothing is cut.
    return cleaned(text, true, std::string::npos);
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
    // link, linkChange and the verdict texts are emptied too, like guide and layers below, and
    // nothing here fills them again: whoever sets them must do so after each update.
    for (std::string* text : {&target, &state, &score, &word, &count, &lastTick, &next, &detail,
                              &since, &counts, &latency, &outage, &chartCaption, &link, &linkChange,
                              &accessibleName, &accessibleDescription, &verdict, &verdictNext}) {
        text->clear();
    }
    chart.clear();
    guide.clear();
    layers.clear();
    if (mode.number == 0 || mode.title.empty()) {
        // The room goes too, so that the next run makes it anew even for the same mode.
        room = Room();
        roomMadeFor_.reset();
        lastRecord.reset();
        target = "Press 1, 2 or 3 to start";
        accessibleName.append("netcheck: ").append(target);
        return;
    }
    activeMode = mode.number;
    target.append(mode.title).append(" ").append(mode.target);
    if (!shownScore) {
        word = "Measuring";
        count = TextFormat::format("tick %d of %d", attempts, ScoreWindow::firstScoredTick);
        state.append(word).append(
            TextFormat::format(" %d/%d", attempts, ScoreWindow::firstScoredTick));
    } else {
        word = state = stateWord(*shownScore);
        score = TextFormat::format("%d/%d", *shownScore, ScoreWindow::highest);
        count = TextFormat::format("score %d of %d", *shownScore, ScoreWindow::highest);
    }
    // The room is the mode's alone: made again only for another mode.
    auto madeFor = std::tuple(mode.number, mode.host, mode.limitSeconds);
    // The key holds the parts of mode that roomFor reads. If roomFor comes to read another part,
    // it must join the key, or an outdated room would be kept.
    if (roomMadeFor_ != madeFor) {
        room = roomFor(mode);
        roomMadeFor_ = madeFor;
    }
    // While score is empty this reads "netcheck: Measuring: tick 3 of 5, " and then the mode's
    // title and host.
    accessibleName.append("netcheck: ")
        .append(word)
        .append(score.empty() ? ": " : ", ")
        .append(count)
        .append(", ")
        .append(mode.title)
        .append(" ")
        .append(mode.host);

    // From the press on, so that the chart's place is made once for the run.
    double ceilingMs = chartTopMs(mode);
    chartCaption.append("Last ")
        .append(std::to_string(TickStatistics::recentCount))
        .append(" ticks, newest on the right. Bar height: latency, log scale, top ")
        .append(duration(ceilingMs))
        .append(". Hatched: failed.");
    const auto& recent = statistics.recent();
    // Before the first tick the texts about results stay empty. lastRecord is dropped, so that a
    // record from an earlier run does not pass for one of this run.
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
            detail = lines(*last.outcome.detail);
            // For an HTTP status the detail can already be the whole of lastTick; "HTTP 503" is
            // then not said twice.
            if (detail == lastTick) {
                detail.clear();
            }
        }
    }
    since.append("since ").append(clockTime(statistics.currentRunSince()));
    counts = countsLine(statistics.ok(), statistics.attempts(), statistics.lossPercent());
    auto median = statistics.medianMs();
    auto p95 = statistics.p95Ms();
    latency = median && p95 ? latencyLine(*median, *p95) : std::string(noLatency);
    outage = outageLine(statistics.longestOutageTicks(), statistics.longestOutageSeconds());

    const TickRecord* previous = nullptr;
    // Worked out once here rather than through chartHeight, which would take this same logarithm
    // again for each ok cell.
    double scale = std::log(ceilingMs / chartFloorMs);
    chart.reserve(recent.size());
    for (const TickRecord& record : recent) {
        Cell cell;
        cell.ok = record.outcome.ok;
        cell.height = cell.ok ? heightOnScale(record.ms, scale) : 1;
        // A change is marked only between neighbours that both name an interface: eth0, none,
        // wlan0 marks nothing.
        cell.interfaceChanged = previous && previous->outcome.interface &&
                                record.outcome.interface &&
                                *previous->outcome.interface != *record.outcome.interface;
        chart.push_back(cell);
        previous = &record;
    }

    accessibleDescription.append(lastTick);
    if (!detail.empty()) {
        // detail may hold line breaks and be of any length; oneLine makes it fit into the joined
        // sentence.
        accessibleDescription.append(" (").append(oneLine(detail)).append(")");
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
