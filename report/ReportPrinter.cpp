/*
 * Turns a RecordReport::Result that has already been read into strings, and neither reads files
 * nor writes to a stream. Text and JSON walk the same runs and outages: the text passes each run
 * through a helper that phrases it with RunStatus, while the JSON keeps separate fields and writes
 * null where a value is missing. When there are no runs, the caller asks instead for a single line
 * that gives the reason. Those one-line results carry no newline, so the code that prints or
 * embeds them adds it.
 */
#include "report/ReportPrinter.h"

#include "base/TextFormat.h"
#include "model/RunStatus.h"
#include "model/TickRecord.h"
#include "records/RecordFile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

std::string localTime(std::chrono::system_clock::time_point time) {
    return TextFormat::localTime(time, "%Y-%m-%d %H:%M:%S");
}

// Two days give "A, B" in the order of the list; an empty list gives an empty string.
std::string dayList(const std::vector<std::chrono::sys_days>& days) {
    std::string list;
    for (auto day : days) {
        list += (list.empty() ? "" : ", ") + RecordReport::dayName(day);
    }
    return list;
}

// One takes the singular and any other count the plural, zero included: "1 tick", "0 ticks". The
// cast matches the %lld of the format, as int64_t need not be long long.
std::string plural(int64_t count, const char* one, const char* many) {
    return TextFormat::format("%lld %s", static_cast<long long>(count), count == 1 ? one : many);
}

// The run's id and host were read back from record lines, so both go through oneLine before they
// join the heading. A run without an id still gets a heading, with "(no id)" in its place.
std::string runText(const RecordReport::Run& run) {
    std::string text = run.mode + " run " + (run.id ? RunStatus::oneLine(*run.id) : "(no id)");
    if (run.pid) {
        text += TextFormat::format(", pid %lld", *run.pid);
    }
    if (!run.host.empty()) {
        text += ", host " + RunStatus::oneLine(run.host);
    }
    // The latency part needs both the median and the 95th percentile before it dereferences
    // either; a run with no ok tick has neither and says so in words.
    text += "\n  " + localTime(run.start) + " to " + localTime(run.end) + ", " +
            plural(run.ticks, "tick", "ticks") + (run.clockStepped ? ", clock stepped back" : "") +
            "\n  " + RunStatus::countsLine(run.ok, run.ticks, run.lossPercent()) + ", " +
            (run.medianMs && run.p95Ms ? RunStatus::latencyLine(*run.medianMs, *run.p95Ms)
                                       : std::string("no tick was ok")) +
            "\n";
    // The limit on outages is for the whole report, so a run can have an empty list and still have
    // had outages. Both are checked, or such a run would be shown as having none.
    if (run.outages.empty() && run.outagesNotShown == 0) {
        return text + "  no outage\n";
    }
    for (const auto& outage : run.outages) {
        // An outage holds seconds while RunStatus::duration is given milliseconds, hence the
        // factor: 2.5 seconds go in as 2500.
        text += "  outage at " + localTime(outage.start) + ": " +
                plural(outage.ticks, "tick", "ticks") + ", " +
                RunStatus::duration(outage.seconds * 1000) + ", " +
                std::string(failureClassName(outage.failure)) + " (" +
                std::string(failureClassWords(outage.failure)) + ")\n    next: " + outage.next +
                "\n";
    }
    if (run.outagesNotShown > 0) {
        text += "  " + plural(run.outagesNotShown, "more outage", "more outages") +
                TextFormat::format(" not shown (a report shows %zu at most)\n",
                                   RecordReport::mostOutages);
    }
    return text;
}

// Milliseconds to the microsecond.
nlohmann::ordered_json millisecondsOrNull(const std::optional<double>& ms) {
    // A missing value becomes null rather than 0, so a program can tell a run without an ok tick
    // from a very fast one. Three decimals of a millisecond are microseconds: 12.34567 becomes
    // 12.346.
    return ms ? nlohmann::ordered_json(TextFormat::rounded(*ms, 3))
              : nlohmann::ordered_json(nullptr);
}

} // namespace

std::string ReportPrinter::text(const RecordReport::Result& result) {
    std::string text = "netcheck records in " + result.folder + ", UTC " +
                       (result.days.size() == 1 ? "day " : "days ") + dayList(result.days);
    if (result.mode) {
        text += ", mode " + *result.mode;
    }
    // The zone's name is taken at the start of the first run; front() needs the list not to be
    // empty, which this check ensures.
    if (!result.runs.empty()) {
        text += "; local times (" + TextFormat::localTime(result.runs.front().start, "%Z") + ")";
    }
    text += "\n";
    for (auto day : result.missingDays) {
        text +=
            RecordReport::dayName(day) + ": no record file (" + RecordFile::fileName(day) + ")\n";
    }
    for (const auto& run : result.runs) {
        text += "\n" + runText(run);
    }
    text += "\n";
    if (result.ticksNotShown > 0) {
        text +=
            plural(result.ticksNotShown, "tick", "ticks") +
            TextFormat::format(" of runs past the first %zu not shown\n", RecordReport::mostRuns);
    }
    return text + ReportPrinter::skipped(result.skipped) + "\n";
}

// Builds the arrays first and the document around them last. The ordered type keeps keys in the
// order written here, where nlohmann's plain json would sort them by name.
std::string ReportPrinter::json(const RecordReport::Result& result) {
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    for (auto day : result.days) {
        days.push_back(RecordReport::dayName(day));
    }
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (auto day : result.missingDays) {
        missing.push_back(RecordReport::dayName(day));
    }
    nlohmann::ordered_json skippedFiles = nlohmann::ordered_json::array();
    for (const auto& file : result.skippedFiles) {
        // Each inner list of a string and a value becomes a key and its value, so the outer braces
        // make one object per file.
        skippedFiles.push_back({{"day", RecordReport::dayName(file.day)},
                                {"file", RecordFile::fileName(file.day)},
                                {"problem", file.problem}});
    }
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (const auto& run : result.runs) {
        nlohmann::ordered_json outages = nlohmann::ordered_json::array();
        for (const auto& outage : run.outages) {
            outages.push_back({{"start", TickRecord::rfc3339(outage.start)},
                               {"ticks", outage.ticks},
                               {"seconds", TextFormat::rounded(outage.seconds, 6)},
                               {"failure", failureClassName(outage.failure)},
                               {"words", failureClassWords(outage.failure)},
                               {"next", outage.next}});
        }
        runs.push_back({
            {"run", run.id ? nlohmann::ordered_json(*run.id) : nlohmann::ordered_json(nullptr)},
            {"pid", run.pid ? nlohmann::ordered_json(*run.pid) : nlohmann::ordered_json(nullptr)},
            {"mode", run.mode},
            {"host", run.host},
            {"start", TickRecord::rfc3339(run.start)},
            {"end", TickRecord::rfc3339(run.end)},
            {"clock_stepped", run.clockStepped},
            {"ticks", run.ticks},
            {"ok", run.ok},
            {"loss_percent", run.lossPercent()},
            {"median_ms", millisecondsOrNull(run.medianMs)},
            {"p95_ms", millisecondsOrNull(run.p95Ms)},
            {"outages", std::move(outages)},
            {"outages_not_shown", run.outagesNotShown},
        });
    }
    // Moved, not copied, into the document: a report may hold many outages.
    nlohmann::ordered_json document = {
        {"folder", result.folder},
        {"days", std::move(days)},
        {"missing_days", std::move(missing)},
        {"skipped_files", std::move(skippedFiles)},
        {"mode",
         result.mode ? nlohmann::ordered_json(*result.mode) : nlohmann::ordered_json(nullptr)},
        {"runs", std::move(runs)},
        {"ticks_not_shown", result.ticksNotShown},
        {"skipped",
         {{"lines", result.skipped.total()},
          {"not_json", result.skipped.notJson},
          {"not_record", result.skipped.notRecord},
          {"newer_form", result.skipped.newer}}},
    };
    // Indents by two spaces and leaves non-ASCII characters unescaped. With the replace handler,
    // bytes that are not valid UTF-8 come out as U+FFFD; the default handler would throw and lose
    // the whole report over one bad string.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Expects a result without runs, which it does not check itself. The reasons are tried from the
// outermost inwards: the folder, then the day files, then the records in them.
std::string ReportPrinter::nothing(const RecordReport::Result& result) {
    std::string where = " in " + result.folder;
    // Tested before folderFound, so a folder that may exist but could not be read is not reported
    // as absent.
    if (!result.folderError.empty()) {
        return "netcheck: cannot read the record folder " + result.folder + ": " +
               result.folderError;
    }
    if (!result.folderFound) {
        return "netcheck: no record folder at " + result.folder +
               " (it is made when a probe first runs)";
    }
    std::string days = " for UTC " + std::string(result.days.size() == 1 ? "day " : "days ") +
                       dayList(result.days);
    // A file read in part did yield lines, so it counts as a day with a file and is left out here.
    auto unread = std::count_if(result.skippedFiles.begin(), result.skippedFiles.end(),
                                [](const auto& file) { return !file.partly; });
    // With three days asked for, two missing and one a FIFO, 2 + 1 equals 3 and no file was read
    // at all. Had the third been read in part, 2 + 0 would differ from 3 and the message would
    // speak of records instead.
    if (result.missingDays.size() + static_cast<size_t>(unread) == result.days.size()) {
        return "netcheck: no record file" + where + days;
    }
    std::string line = "netcheck: no " + (result.mode ? *result.mode + " " : std::string()) +
                       "records" + where + days;
    if (result.skipped.total() > 0) {
        line += " (" + ReportPrinter::skipped(result.skipped) + ")";
    }
    return line;
}

std::string ReportPrinter::skippedFile(const RecordReport::SkippedFile& file) {
    return "netcheck: skipped " + RecordFile::fileName(file.day) + ": " + file.problem;
}

// With counts of 1, 0 and 2 the line is "3 lines skipped as not records: 1 not JSON (torn or
// broken), 2 of a newer record form". A total of zero stops at "0 lines skipped".
std::string ReportPrinter::skipped(const RecordReport::Skipped& skipped) {
    std::string line = plural(skipped.total(), "line", "lines") + " skipped";
    if (skipped.total() == 0) {
        return line;
    }
    std::string why;
    // Leaves out zero counts, and puts the comma before a part rather than after it, so none is
    // left dangling when later parts are empty.
    auto part = [&](int64_t count, const char* what) {
        if (count > 0) {
            why += TextFormat::format("%s%lld %s", why.empty() ? "" : ", ",
                                      static_cast<long long>(count), what);
        }
    };
    part(skipped.notJson, "not JSON (torn or broken)");
    part(skipped.notRecord, "not a tick record");
    part(skipped.newer, "of a newer record form");
    return line + " as not records: " + why;
}
