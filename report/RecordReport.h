#pragma once

#include "model/FailureWords.h"
#include "report/DayStrip.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The record files read back, per mode run: the records that share a run id, in time order,
// folded as they stream past, so that memory does not grow with the number of lines. Lines
// written before records had a run id (no "run") are grouped by process (their "pid", when
// they have one) and mode, a run going on while each attempt follows the one before. What is
// kept is bounded whatever the lines: at most mostRuns runs and mostOutages outages are kept in
// detail, and what lies beyond is counted.
class RecordReport {
  public:
    enum class Format { Text, Json, Html };
    struct Options {
        std::vector<std::chrono::sys_days> days; // UTC days; none: today's
        std::optional<std::string> mode;         // only this mode's runs
        std::optional<std::string> folder;       // where the records are; none: this user's
        Format format = Format::Text;
    };

    // A run of failed ticks.
    struct Outage {
        std::chrono::system_clock::time_point start; // when its first tick started
        // When its last tick's span ended (TickStatistics::tickSpan): a second after it started,
        // or when it ended if it took longer.
        std::chrono::system_clock::time_point end;
        int64_t ticks = 0;
        double seconds = 0;                         // from its first tick's start to its end
        FailureClass failure = FailureClass::Other; // its first tick's
        // Its first tick's next step, filled in from what the record holds: the run's host, the
        // mode's port, and the route's interface and source where the tick read them.
        std::string next;
    };
    struct Run {
        std::optional<std::string> id; // missing for lines from before run ids
        std::optional<long long> pid;
        std::string mode;
        std::string host;
        std::chrono::system_clock::time_point start; // the first tick's start
        std::chrono::system_clock::time_point end;   // the last tick's end
        // A tick started before the tick before it: the wall clock stepped back, so start and
        // end are as written, and an outage's seconds leave out the step.
        bool clockStepped = false;
        int64_t ticks = 0;
        int64_t ok = 0;
        // Of the ok ticks' ms; missing when none was ok.
        std::optional<double> medianMs;
        std::optional<double> p95Ms;
        std::vector<Outage> outages;
        int64_t outagesNotShown = 0; // past the report's mostOutages

        double lossPercent() const;
    };
    // Lines that are not records, by why.
    struct Skipped {
        int64_t notJson = 0;   // torn or broken
        int64_t notRecord = 0; // JSON but not a tick record, or too long to be one
        int64_t newer = 0;     // of a newer form than this program reads
        int64_t total() const { return notJson + notRecord + newer; }
    };
    // A day's file not read, or not read whole: a FIFO, a link, a device, a folder, one that
    // cannot be opened, or one larger than a day file grows.
    struct SkippedFile {
        std::chrono::sys_days day;
        std::string problem; // "is a FIFO"
        bool partly = false; // its start was read, the rest not
    };
    struct Result {
        std::string folder;
        bool folderFound = false;
        std::string folderError;                 // why a folder that may be there could not be read
        std::vector<std::chrono::sys_days> days; // read, in order
        std::vector<std::chrono::sys_days> missingDays;
        std::vector<SkippedFile> skippedFiles;
        std::optional<std::string> mode;
        std::vector<Run> runs;     // by start
        int64_t ticksNotShown = 0; // of runs past the first mostRuns
        Skipped skipped;
        // Each day's ticks per mode that ran that day, by day and mode; only for a picture of
        // the days (the HTML format).
        std::vector<DayStrip> strips;
    };

    // The longest line read as a record; a record line is a few KiB at most.
    static constexpr size_t longestLine = 64 * 1024;
    // The most runs and outages a report holds; a day has a few dozen runs.
    static constexpr size_t mostRuns = 1000;
    static constexpr size_t mostOutages = 10000;

    static Result read(const std::string& folder, const Options& options);

    static std::string dayName(std::chrono::sys_days day);
    static std::optional<Format> formatNamed(std::string_view text);
    static std::chrono::sys_days today();
    // A UTC day as --day names it: "today", "yesterday" (the UTC days of now) or YYYY-MM-DD.
    static std::optional<std::chrono::sys_days> dayNamed(std::string_view text);
};
