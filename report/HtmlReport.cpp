/*
 * Turns the result of RecordReport::read into one HTML string. The page function writes the head
 * and the key, then walks the days and, for each strip of a day, has modeSection gather that day's
 * outages from the runs and join labels, strip, hours, latency band and table into an article. The
 * drawings are SVG stretched to the page's width with a minute as the horizontal unit, while their
 * text is HTML placed at percentages, so that both line up at any width. The helpers build strings
 * and share no state beyond the id of the hatch pattern, which the failed fills refer to.
 */
#include "report/HtmlReport.h"

#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "model/RunStatus.h"
#include "records/RecordFile.h"
#include "report/ReportPrinter.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using TimePoint = std::chrono::system_clock::time_point;
using Outage = RecordReport::Outage;

// The strip's and the band's drawing units: a minute wide; as high as a share needs.
constexpr int stripHeight = 40;
// Exactly 100, because band also uses a y in these units as the percentage at which a scale label
// stands.
constexpr int bandHeight = 100;
// Outage labels over a strip stand at least this share of the day apart, so that they do not
// overlap on a phone; every outage has its mark, and its row in the table.
constexpr int labelGapMinutes = DayStrip::minuteCount / 8;
// With 1440 minutes and a gap of 180, eight labels are as many as fit (0, 180, up to 1260), so
// reaching this count only ends the search early. Change it together with the gap.
constexpr size_t mostLabels = 8;

// Takes 0xRRGGBB and pads to six digits, so that 0x00FF07 gives #00FF07 and not a shorter,
// different colour.
std::string colour(uint32_t rgb) {
    return TextFormat::format("#%06X", rgb);
}

// Phones stack a table row's cells, and print stays on white with the strips in the panel's
// colours, as the window draws them.
std::string style() {
    // The nth-child rules depend on outageTable's column order: on a phone the second cell, the
    // end, gets "to " before it, and the sixth, the next step, takes a line of its own. Moving a
    // column means changing them too.
    return "body{font:15px/1.4 \"DejaVu Sans\",Verdana,sans-serif;color:#1B1F24;background:#FFF;"
           "margin:0 auto;padding:12px;max-width:1100px}"
           "h1{font-size:1.3em;margin:.2em 0}h1 span{white-space:nowrap}"
           "h2{font-size:1.15em;margin:1.4em 0 .3em;border-bottom:2px solid #57606A}"
           "h3{font-size:1em;margin:1em 0 .2em}h3 span{font-weight:normal}"
           "p{margin:.3em 0}"
           ".key svg{width:1.6em;height:1em;vertical-align:-.15em}"
           ".chart{position:relative}"
           ".chart svg{display:block;width:100%;height:44px}"
           ".chart.band svg{height:72px}"
           ".marks,.hours{position:relative;height:1.4em;font-size:.75em;white-space:nowrap}"
           ".marks span,.hours span{position:absolute;top:0}.marks i{font-style:normal}"
           ".marks span{border-left:3px solid " +
           colour(RunStatus::failedCellRgb) +
           ";padding-left:3px}"
           ".marks span.r{border-left:0;border-right:3px solid " +
           colour(RunStatus::failedCellRgb) +
           ";padding:0 3px 0 0;transform:translateX(-100%)}"
           ".hours span{transform:translateX(-50%)}.hours span:first-child{transform:none}"
           ".scale span{position:absolute;left:4px;font-size:.7em;line-height:1;color:" +
           colour(RunStatus::quietTextRgb) +
           ";transform:translateY(-50%)}"
           "table{border-collapse:collapse;width:100%;font-size:.85em;margin:.4em 0}"
           "th,td{text-align:left;vertical-align:top;padding:3px 6px;"
           "border-bottom:1px solid #D0D7DE}"
           "td:nth-child(-n+3){white-space:nowrap}"
           "@media (max-width:640px){body{padding:8px}.hours .odd,.marks i{display:none}"
           "table,tbody{display:block}thead{display:none}tr{display:block;padding:4px "
           "0;border-bottom:1px solid #D0D7DE}"
           "td{display:inline;border:0;padding:0 .3em 0 0}td:nth-child(2):before{content:\"to \"}"
           "td:nth-child(6){display:block;white-space:normal}}"
           "@media print{@page{size:A4;margin:12mm}body{font-size:9.5pt;max-width:none;"
           "padding:0}article,tr{break-inside:avoid}h2{break-after:avoid}}";
}

// The hatching of a failed cell: the failure colour crossed by the panel's, as on the panel.
std::string hatchDefinition() {
    // The SVG has no size and is out of the flow, so it only provides the pattern. The two short
    // strokes at the tile's corners carry the diagonal over into the neighbouring tiles; without
    // them the stripes would have gaps at the tile edges.
    return "<svg width=\"0\" height=\"0\" style=\"position:absolute\" aria-hidden=\"true\"><defs>"
           "<pattern id=\"hatch\" width=\"16\" height=\"16\" patternUnits=\"userSpaceOnUse\">"
           "<rect width=\"16\" height=\"16\" fill=\"" +
           colour(RunStatus::failedCellRgb) + "\"/><path d=\"M-4 4l8-8M0 16L16 0M12 20l8-8\" " +
           "stroke=\"" + colour(RunStatus::panelRgb) +
           "\" stroke-width=\"3\"/></pattern></defs></svg>";
}

// The fill goes into the attribute as it is, so pass a colour or a url() reference, not text from
// a record.
std::string swatch(const std::string& fill) {
    return "<svg viewBox=\"0 0 16 10\" aria-hidden=\"true\"><rect width=\"16\" height=\"10\" "
           "fill=\"" +
           fill + "\"/></svg>";
}

std::string percent(double value) {
    return TextFormat::format("%.2f%%", value);
}

// Whole minutes since the UTC day began, held within the strip: 13:07:59 gives 787, and a time
// outside the day lands on its first or last minute, so that a mark stays inside the drawing.
int minuteOf(std::chrono::sys_days day, TimePoint time) {
    return static_cast<int>(
        std::clamp<int64_t>(std::chrono::floor<std::chrono::minutes>(time - day).count(), 0,
                            DayStrip::minuteCount - 1));
}

// A time of the day in local time; with its date when that is not the UTC day's.
std::string clock(std::chrono::sys_days day, TimePoint time, const char* pattern) {
    // The day is a UTC day but the clock is local. In a zone two hours ahead, 23:30 UTC on May 1
    // is 01:30 on May 2 and reads "05-02 01:30"; the date then replaces the caller's pattern,
    // seconds included.
    bool sameDate = TextFormat::localTime(time, "%Y-%m-%d") == RecordReport::dayName(day);
    return TextFormat::localTime(time, sameDate ? pattern : "%m-%d %H:%M");
}

// Builds one path for ok, one for failed and one for the marks, and paints them in that order over
// the panel's colour. Neighbouring minutes of equal height become one rectangle, which keeps the
// page small on an even day.
std::string strip(const DayStrip& strip, const std::vector<const Outage*>& outages) {
    // Failed ticks fill a minute from the bottom, as high as their share; ok ones the rest.
    auto failedHeight = [](const DayStrip::Minute& minute) {
        // Returning here also keeps a minute without ticks out of the division below.
        if (minute.failed == 0) {
            return 0;
        }
        auto share = static_cast<double>(minute.failed) / minute.ticks;
        // Rounding must not hide the rarer outcome. One failure in 200 ticks is 0.2 units and
        // would vanish, so it gets 1; 199 in 200 rounds to 40 and is held at 39, so that a sliver
        // of ok remains.
        int height = std::max(1, static_cast<int>(std::lround(share * stripHeight)));
        return minute.failed < minute.ticks ? std::min(height, stripHeight - 1) : stripHeight;
    };
    const auto& minutes = strip.minutes();
    std::string ok, failed, marks;
    for (int m = 0; m < DayStrip::minuteCount;) {
        // A minute without ticks is left undrawn and shows the panel's colour, which keeps it
        // apart from an ok one.
        if (minutes[m].ticks == 0) {
            ++m;
            continue;
        }
        int height = failedHeight(minutes[m]);
        int end = m + 1;
        // The test for ticks is needed besides the height: an empty minute has height 0 as an
        // all-ok one has, and would otherwise be painted ok.
        while (end < DayStrip::minuteCount && minutes[end].ticks > 0 &&
               failedHeight(minutes[end]) == height) {
            ++end;
        }
        int width = end - m;
        if (height < stripHeight) {
            // Three minutes from minute 10 with a failed height of 10 give "M10 0h3v30h-3z" here
            // and "M10 30h3v10h-3z" below, so the two meet without overlapping.
            ok += TextFormat::format("M%d 0h%dv%dh-%dz", m, width, stripHeight - height, width);
        }
        if (height > 0) {
            failed += TextFormat::format("M%d %dh%dv%dh-%dz", m, stripHeight - height, width,
                                         height, width);
        }
        m = end;
    }
    for (const Outage* outage : outages) {
        // The half puts the line in the middle of its minute, such as 787.5 for 13:07.
        marks +=
            TextFormat::format("M%d.5 0V%d", minuteOf(strip.day(), outage->start), stripHeight);
    }
    return TextFormat::format("<svg viewBox=\"0 0 %d %d\" preserveAspectRatio=\"none\" "
                              "role=\"img\" aria-label=\"The day's minutes: blue ok, hatched "
                              "amber failed\">",
                              DayStrip::minuteCount, stripHeight) +
           TextFormat::format("<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>",
                              DayStrip::minuteCount, stripHeight,
                              colour(RunStatus::panelRgb).c_str()) +
           "<path fill=\"" + colour(RunStatus::okCellRgb) + "\" d=\"" + ok + "\"/>" +
           "<path fill=\"url(#hatch)\" d=\"" + failed + "\"/>" + "<path stroke=\"" +
           colour(RunStatus::failedCellRgb) +
           "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" d=\"" + marks + "\"/></svg>";
}

// The longest outages, as many as stand apart, labelled with their start and class.
std::string outageLabels(const DayStrip& strip, std::vector<const Outage*> outages) {
    // The list is a copy, so sorting it leaves the caller's order by start for the table. Longest
    // first means that a short outage cannot take the room of a longer one nearby; of equal ones
    // the earlier wins.
    std::stable_sort(outages.begin(), outages.end(),
                     [](const Outage* a, const Outage* b) { return a->seconds > b->seconds; });
    std::vector<int> taken;
    std::string labels;
    for (const Outage* outage : outages) {
        int minute = minuteOf(strip.day(), outage->start);
        bool apart = std::all_of(taken.begin(), taken.end(), [&](int other) {
            return std::abs(other - minute) >= labelGapMinutes;
        });
        if (!apart) {
            continue;
        }
        taken.push_back(minute);
        // Near the right end a label reads leftwards from its mark.
        bool right = minute > DayStrip::minuteCount * 3 / 4;
        // Class r shifts the label left by its own width and puts its border on the right. It is
        // therefore anchored at the end of its minute: minute 1260 stands at 1261/1440, or 87.57%,
        // while minute 360 stands at 25.00%.
        labels += "<span" + std::string(right ? " class=\"r\"" : "") + " style=\"left:" +
                  percent(100.0 * (minute + (right ? 1 : 0)) / DayStrip::minuteCount) + "\">" +
                  clock(strip.day(), outage->start, "%H:%M") + "<i> " +
                  std::string(failureClassName(outage->failure)) + "</i></span>";
        if (taken.size() == mostLabels) {
            break;
        }
    }
    return "<div class=\"marks\">" + labels + "</div>";
}

// The positions are UTC hours, as in the strip, and only the words are local, so the first label
// need not read 00:00. Hours 3, 9, 15 and 21 get the class that the style hides on narrow screens.
std::string hours(std::chrono::sys_days day) {
    std::string labels;
    for (int hour = 0; hour < 24; hour += 3) {
        labels += "<span" + std::string(hour % 6 != 0 ? " class=\"odd\"" : "") +
                  " style=\"left:" + percent(100.0 * hour / 24) + "\">" +
                  TextFormat::localTime(day + std::chrono::hours(hour), "%H:%M") + "</span>";
    }
    return "<div class=\"hours\">" + labels + "</div>";
}

// Draws the median as a stepped line and the span from median to p95 as an area, one step per
// band. The height comes from RunStatus::chartHeight and is turned over, as y grows downwards in
// SVG.
std::string band(const DayStrip& strip, double topMs) {
    auto y = [&](double ms) {
        return static_cast<int>(std::lround(bandHeight * (1 - RunStatus::chartHeight(ms, topMs))));
    };
    std::string area, median, grid, scale;
    // Two below the first index, so that band 0 does not pass for the continuation of an earlier
    // one and its path begins with a move.
    int previous = -2;
    for (int i = 0; i < DayStrip::bandCount; ++i) {
        auto middle = strip.percentileMs(i, 0.5), high = strip.percentileMs(i, 0.95);
        // A band without percentiles leaves a gap in both the line and the area.
        if (!middle || !high) {
            continue;
        }
        int x = i * DayStrip::bandMinutes, low = y(*middle), top = y(*high);
        // With five-minute bands, band 3 with p95 at y 40 and median at y 60 gives "M15
        // 40h5V60h-5z". When both round to the same y, the area is still one unit high and can be
        // seen.
        area += TextFormat::format("M%d %dh%dV%dh-%dz", x, top, DayStrip::bandMinutes,
                                   std::max(low, top + 1), DayStrip::bandMinutes);
        // Right after its neighbour, a band continues the line with a vertical step from where the
        // pen stands; after a gap it has to move there first.
        median += i == previous + 1
                      ? TextFormat::format("V%dh%d", low, DayStrip::bandMinutes)
                      : TextFormat::format("M%d %dh%d", x, low, DayStrip::bandMinutes);
        previous = i;
    }
    // One grid line for each power of ten below the top: a top of 5000 gives 1, 10 and 100 ms and
    // 1 s.
    for (double ms = 1; ms < topMs; ms *= 10) {
        grid += TextFormat::format("M0 %dH%d", y(ms), DayStrip::minuteCount);
        scale +=
            "<span style=\"top:" + percent(y(ms)) + "\">" +
            (ms < 1000 ? TextFormat::format("%g ms", ms) : TextFormat::format("%g s", ms / 1000)) +
            "</span>";
    }
    return "<div class=\"chart band\">" +
           TextFormat::format("<svg viewBox=\"0 0 %d %d\" preserveAspectRatio=\"none\" "
                              "role=\"img\" aria-label=\"Latency of the ok ticks: median line, "
                              "band to p95, log scale\">",
                              DayStrip::minuteCount, bandHeight) +
           TextFormat::format("<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>",
                              DayStrip::minuteCount, bandHeight,
                              colour(RunStatus::panelRgb).c_str()) +
           "<path stroke=\"" + colour(RunStatus::quietTextRgb) +
           "\" stroke-opacity=\".35\" vector-effect=\"non-scaling-stroke\" d=\"" + grid + "\"/>" +
           "<path fill=\"" + colour(RunStatus::okCellRgb) + "\" fill-opacity=\".45\" d=\"" + area +
           "\"/>" + "<path fill=\"none\" stroke=\"" + colour(RunStatus::okCellRgb) +
           "\" stroke-width=\"2\" vector-effect=\"non-scaling-stroke\" d=\"" + median +
           "\"/></svg><div class=\"scale\">" + scale + "</div></div>";
}

// Expects the outages by start, since a row that says "as at" refers to a time further up.
std::string outageTable(const DayStrip& strip, const std::vector<const Outage*>& outages) {
    if (outages.empty()) {
        return "<p>No outage.</p>";
    }
    // Each next step in full once a table; a later outage with the same one points back to the
    // first, which keeps a day of many short outages small.
    std::map<std::string, std::string> said;
    std::string rows;
    for (const Outage* outage : outages) {
        std::string start = clock(strip.day(), outage->start, "%H:%M:%S");
        // try_emplace keeps the entry already there, so first->second is the start of the earliest
        // row with this next step, and fresh is true on that row alone. The key is the raw text;
        // escaping happens on output.
        auto [first, fresh] = said.try_emplace(outage->next, start);
        // The cells are left unclosed, which HTML allows. The length comes from the outage's own
        // seconds, not from end minus start, because the two differ when the clock stepped back
        // during the outage.
        rows += "<tr><td>" + start + "<td>" + clock(strip.day(), outage->end, "%H:%M:%S") + "<td>" +
                RunStatus::duration(outage->seconds * 1000) +
                TextFormat::format(", %lld tick%s", static_cast<long long>(outage->ticks),
                                   outage->ticks == 1 ? "" : "s") +
                "<td><b>" + std::string(failureClassName(outage->failure)) + "</b><td>" +
                std::string(failureClassWords(outage->failure)) + "<td>" +
                (fresh ? HtmlReport::escape(outage->next) : "as at " + first->second) + "\n";
    }
    return "<table><thead><tr><th>start<th>end<th>length<th>class<th>what failed<th>next "
           "step</thead><tbody>\n" +
           rows + "</tbody></table>";
}

std::string modeSection(const DayStrip& day, const RecordReport::Result& result) {
    int number = ProbeModes::numberNamed(day.mode()).value_or(0);
    RunStatus::Mode mode = ProbeModes::of(number, day.host());
    // These point into result.runs, so the result must stay unchanged while the section is built.
    std::vector<const Outage*> outages;
    for (const auto& run : result.runs) {
        if (run.mode != day.mode()) {
            continue;
        }
        for (const Outage& outage : run.outages) {
            // An outage belongs to the UTC day it started in; one that runs past midnight is
            // listed on that day only.
            if (std::chrono::floor<std::chrono::days>(outage.start) == day.day()) {
                outages.push_back(&outage);
            }
        }
    }
    // Runs come sorted by start, but runs of different processes can overlap, so their outages
    // need an order of their own.
    std::stable_sort(outages.begin(), outages.end(),
                     [](const Outage* a, const Outage* b) { return a->start < b->start; });
    // The divisor is at least 1, so no ticks give a loss of 0 instead of a division by zero. With
    // 1437 of 1440 ok, the loss is about 0.21.
    double loss = 100.0 * static_cast<double>(day.ticks() - day.ok()) /
                  static_cast<double>(std::max<int64_t>(day.ticks(), 1));
    return "<article><h3>" + mode.title + " <span>" + HtmlReport::escape(day.host()) + ": " +
           RunStatus::countsLine(day.ok(), day.ticks(), loss) + "</span></h3>" +
           outageLabels(day, outages) + "<div class=\"chart\">" + strip(day, outages) + "</div>" +
           hours(day.day()) + band(day, RunStatus::chartTopMs(mode)) + outageTable(day, outages) +
           "</article>\n";
}

} // namespace

// Each character is looked at once, so the & of a reference just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Bytes of a multibyte character pass through unchanged.
std::string HtmlReport::escape(std::string_view text) {
    std::string out;
    for (char c : RunStatus::oneLine(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Needs a result read with Format::Html, as RecordReport::read fills the strips for that format
// only.
std::string HtmlReport::page(const RecordReport::Result& result) {
    std::string days;
    for (auto day : result.days) {
        days += (days.empty() ? "" : ", ") + RecordReport::dayName(day);
    }
    // The zone's short name can change with summer time, so it is asked for at a moment from the
    // records: the start of the earliest run, as the runs are sorted.
    std::string zone = result.runs.empty() ? std::string()
                                           : TextFormat::localTime(result.runs.front().start, "%Z");
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>netcheck: " +
        days + "</title><style>" + style() + "</style></head><body>\n" + hatchDefinition() +
        "<h1>netcheck records <span>UTC " + (result.days.size() == 1 ? "day " : "days ") + days +
        "</span></h1>\n<p>From " + escape(result.folder) +
        (result.mode ? ", mode " + escape(*result.mode) : std::string()) + "; local times (" +
        escape(zone) + ").</p>\n<p class=\"key\">" + swatch(colour(RunStatus::okCellRgb)) +
        " ok ticks " + swatch("url(#hatch)") +
        " failed ticks, as a share of each minute; a mark and a label where an outage began. "
        "Under each strip the latency of the ok ticks, median and p95 per 5 minutes, log "
        "scale.</p>\n";
    for (auto day : result.days) {
        html += "<section><h2>" + RecordReport::dayName(day) + "</h2>\n";
        bool any = false;
        for (const DayStrip& strip : result.strips) {
            if (strip.day() == day) {
                html += modeSection(strip, result);
                any = true;
            }
        }
        // A strip's day comes from the time in each line, not from the name of the file it was in,
        // so a day without a file can still have sections above this note.
        if (std::find(result.missingDays.begin(), result.missingDays.end(), day) !=
            result.missingDays.end()) {
            html += "<p>No record file (" + RecordFile::fileName(day) + ").</p>\n";
        } else if (!any) {
            html += "<p>No tick started this day.</p>\n";
        }
        html += "</section>\n";
    }
    html += "<footer>\n";
    for (const auto& file : result.skippedFiles) {
        html += "<p>" + escape(ReportPrinter::skippedFile(file)) + "</p>\n";
    }
    // The cap on outages holds for the whole report while each run counts its own surplus, hence
    // the sum.
    int64_t outagesNotShown = 0;
    for (const auto& run : result.runs) {
        outagesNotShown += run.outagesNotShown;
    }
    if (outagesNotShown > 0) {
        html +=
            TextFormat::format("<p>%lld more outages not shown (a report shows %zu at "
                               "most).</p>\n",
                               static_cast<long long>(outagesNotShown), RecordReport::mostOutages);
    }
    // These ticks are in the strips all the same, because read draws a line whether or not its run
    // was kept. Failed minutes can therefore appear without a mark or a row, which this note
    // explains.
    if (result.ticksNotShown > 0) {
        html += TextFormat::format("<p>%lld ticks of runs past the first %zu have no outage "
                                   "rows.</p>\n",
                                   static_cast<long long>(result.ticksNotShown),
                                   RecordReport::mostRuns);
    }
    return html + "<p>" + ReportPrinter::skipped(result.skipped) +
           ".</p>\n</footer>\n</body></html>\n";
}
