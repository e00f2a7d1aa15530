/*
 * Reads the record files of the chosen days, groups their lines into runs and prints the report.
 * read() takes the days in order: eachLine() cuts a file into lines, RecordLine sorts them by
 * kind, and only whole records reach RunFold, while rejected lines are counted. One RunFold serves
 * all the days, so a run that passes midnight can stay whole. finish() has to come after the last
 * line, for it closes the runs still open and hands all of them over.
 */
#include "RecordReport.h"

#include "LatencyHistogram.h"
#include "RecordFile.h"
#include "RecordLine.h"
#include "ReportPrinter.h"
#include "TextFormat.h"
#include "TickStatistics.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <unordered_map>

namespace {

// The runs being folded. A process runs one mode run at a time, so a record of another run from
// the same process ends the one before: its latency histogram goes and its summary stays. What
// is kept grows with runs and outages, not with lines.
class RunFold {
  public:
    // Finds or begins the run the line belongs to, then updates its totals. A successful tick
    // feeds the latency histogram and ends an outage; a failed one begins an outage or lengthens
    // the current one. Lines must come in the order they were written, since outages and attempt
    // numbers are compared with the line before.
    void add(const RecordLine& line) {
        Open* open = line.run ? withId(line) : continuing(line);
        Run& run = open->run;
        // Only a run that was just begun has no ticks, so start and host come from its first line.
        if (run.ticks == 0) {
            run.start = line.time;
            run.host = line.host;
        }
        ++run.ticks;
        auto end = TickStatistics::tickEnd(line.time, line.ms);
        run.end = end;
        open->lastAttempt = line.attempt;
        if (line.ok) {
            ++run.ok;
            open->latency.add(line.ms);
            open->failing = false;
            return;
        }
        if (!open->failing) {
            // The first failed tick gives the outage its class; later ticks with another failure
            // do not change it. A missing or unknown name becomes Other.
            auto failure = line.failure ? failureClassNamed(*line.failure) : std::nullopt;
            run.outages.push_back({line.time, 0, 0, failure.value_or(FailureClass::Other)});
            open->failing = true;
        }
        RecordReport::Outage& outage = run.outages.back();
        ++outage.ticks;
        // Measured from the start of the first failed tick to the end of this one, so each further
        // failure replaces the length instead of adding to it.
        outage.seconds = std::chrono::duration<double>(end - outage.start).count();
    }

    // Every run, the open ones closed, by start.
    std::vector<RecordReport::Run> finish() {
        // close() erases the entry it is given, so the loop takes the first one anew each time.
        while (!open_.empty()) {
            close(open_.begin()->first);
        }
        std::stable_sort(finished_.begin(), finished_.end(),
                         [](const Run& a, const Run& b) { return a.start < b.start; });
        return std::move(finished_);
    }

  private:
    using Run = RecordReport::Run;
    struct Open {
        Run run;
        LatencyHistogram latency;
        long long lastAttempt = 0;
        bool failing = false;
    };
    // Lines without a pid share one process of their own.
    static constexpr long long noPid = -1;

    // Finds the run by its id, which keeps runs of several processes apart even when their lines
    // alternate in the file. If the line has a pid, that process's run under another id is closed
    // first.
    Open* withId(const RecordLine& line) {
        if (line.pid) {
            endOthers(*line.pid, line.run);
        }
        auto known = byId_.find(*line.run);
        if (known != byId_.end()) {
            return &open_.at(known->second);
        }
        Open& open = begin(line);
        open.run.id = *line.run;
        byId_.emplace(*line.run, serial_);
        if (line.pid) {
            byProcess_[*line.pid] = serial_;
        }
        return &open;
    }

    // A line without an id joins its process's open run only if that run has no id either, the
    // mode is the same and the attempt follows directly. Attempts 1, 2, 3 make one run; a
    // following 1 or 5 begins another.
    Open* continuing(const RecordLine& line) {
        long long process = line.pid.value_or(noPid);
        auto current = byProcess_.find(process);
        if (current != byProcess_.end()) {
            Open& open = open_.at(current->second);
            if (!open.run.id && open.run.mode == line.mode &&
                line.attempt == open.lastAttempt + 1) {
                return &open;
            }
        }
        endOthers(process, std::nullopt);
        Open& open = begin(line);
        byProcess_[process] = serial_;
        return &open;
    }

    // Ends the process's open run unless it is the run named.
    void endOthers(long long process, const std::optional<std::string>& run) {
        auto current = byProcess_.find(process);
        if (current == byProcess_.end()) {
            return;
        }
        const Open& open = open_.at(current->second);
        // The test for a missing run comes first because two missing ids compare equal: without
        // it, a run without an id would not be closed when continuing() asks for it.
        if (!run || open.run.id != run) {
            // This destroys what open refers to, so open must not be used afterwards. The iterator
            // stays valid because close() leaves byProcess_ alone.
            close(current->second);
            byProcess_.erase(current);
        }
    }

    // Serials count up and are not reused, and the caller files the new one in byId_ or
    // byProcess_. The reference stays good while other runs are added, as unordered_map does not
    // move its elements.
    Open& begin(const RecordLine& line) {
        ++serial_;
        Open& open = open_[serial_];
        open.run.mode = line.mode;
        open.run.pid = line.pid;
        return open;
    }

    // Takes the percentiles before the histogram is erased and the id before the run is moved out.
    // Removing the byProcess_ entry is left to endOthers().
    void close(uint64_t serial) {
        auto found = open_.find(serial);
        Run& run = found->second.run;
        run.medianMs = found->second.latency.percentileMs(0.5);
        run.p95Ms = found->second.latency.percentileMs(0.95);
        if (run.id) {
            // Should the id come again, it starts a run of its own.
            byId_.erase(*run.id);
        }
        finished_.push_back(std::move(run));
        open_.erase(found);
    }

    uint64_t serial_ = 0;
    // The owner of the open runs; byId_ and byProcess_ hold only serials that lead here.
    std::unordered_map<uint64_t, Open> open_;
    std::unordered_map<std::string, uint64_t> byId_;
    std::unordered_map<long long, uint64_t> byProcess_;
    std::vector<Run> finished_;
};

// Streams a file's lines to handle, each without its line break, in one reused buffer; a line
// longer than RecordReport::longestLine is handed on as missing.
template <typename Handle> void eachLine(std::FILE* file, Handle handle) {
    std::vector<char> buffer(1 << 20);
    std::string carried; // the start of a line that the last read cut
    bool overlong = false;
    auto finish = [&](std::string_view rest) {
        if (!overlong && carried.size() + rest.size() > RecordReport::longestLine) {
            overlong = true;
        }
        if (overlong) {
            handle(std::nullopt);
        } else if (carried.empty()) {
            // A line that lies whole within one read is passed on as a view into the buffer,
            // without a copy. Either view is good only during the call to handle.
            handle(std::optional<std::string_view>(rest));
        } else {
            carried.append(rest);
            handle(std::optional<std::string_view>(carried));
        }
        carried.clear();
        overlong = false;
    };
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        std::string_view chunk(buffer.data(), got);
        size_t at = 0;
        for (size_t end; (end = chunk.find('\n', at)) != std::string_view::npos; at = end + 1) {
            finish(chunk.substr(at, end - at));
        }
        std::string_view rest = chunk.substr(at);
        // Once a line is too long its text is dropped and only the flag is kept, so carried never
        // grows past longestLine, however long the line runs.
        if (!overlong && carried.size() + rest.size() > RecordReport::longestLine) {
            overlong = true;
            carried.clear();
        }
        if (!overlong) {
            carried.append(rest);
        }
    }
    // A file that ends with a line break leaves nothing carried, so no empty extra line is handed
    // on.
    if (!carried.empty() || overlong) {
        finish({}); // the last line, cut short or written without its line break
    }
}

} // namespace

// 197 good ticks out of 200 give 1.5; a run without ticks gives 0 instead of dividing by zero.
double RecordReport::Run::lossPercent() const {
    return ticks == 0 ? 0 : 100.0 * static_cast<double>(ticks - ok) / static_cast<double>(ticks);
}

RecordReport::Result RecordReport::read(const std::string& folder, const Options& options) {
    Result result;
    result.folder = folder;
    result.mode = options.mode;
    result.days = options.days.empty() ? std::vector{today()} : options.days;
    // Sorting lets runs be followed from one day into the next, and dropping repeated days keeps a
    // file from being counted twice.
    std::sort(result.days.begin(), result.days.end());
    result.days.erase(std::unique(result.days.begin(), result.days.end()), result.days.end());
    std::error_code error;
    result.folderFound = std::filesystem::is_directory(folder, error);
    if (!result.folderFound) {
        return result;
    }
    RunFold fold;
    RecordLine line;
    for (auto day : result.days) {
        std::string path = folder + "/" + RecordFile::fileName(day);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
        // A day whose file cannot be opened counts as missing, and the others are still read.
        if (!file) {
            result.missingDays.push_back(day);
            continue;
        }
        eachLine(file.get(), [&](std::optional<std::string_view> text) {
            if (!text) {
                // Too long a line is not parsed at all and counts as not a record.
                ++result.skipped.notRecord;
                return;
            }
            line.read(*text);
            switch (line.kind) {
            case RecordLine::Kind::Record:
                fold.add(line);
                break;
            case RecordLine::Kind::Blank:
                break;
            case RecordLine::Kind::NotJson:
                ++result.skipped.notJson;
                break;
            case RecordLine::Kind::NotRecord:
                ++result.skipped.notRecord;
                break;
            case RecordLine::Kind::Newer:
                ++result.skipped.newer;
                break;
            }
        });
    }
    // The mode is chosen only after folding, because a line of another mode also ends a process's
    // run. Leaving such lines out earlier could join two separate runs.
    for (Run& run : fold.finish()) {
        if (!options.mode || run.mode == *options.mode) {
            result.runs.push_back(std::move(run));
        }
    }
    return result;
}

// Returns 1 with a single message on err when no run is left to report, and otherwise 0 with the
// report on out.
int RecordReport::print(const std::string& folder, const Options& options, std::ostream& out,
                        std::ostream& err) {
    Result result = read(folder, options);
    if (result.runs.empty()) {
        err << ReportPrinter::nothing(result) << '\n';
        return 1;
    }
    out << (options.format == Format::Json ? ReportPrinter::json(result)
                                           : ReportPrinter::text(result));
    out.flush();
    return 0;
}

std::string RecordReport::dayName(std::chrono::sys_days day) {
    std::chrono::year_month_day date(day);
    return TextFormat::format("%04d-%02u-%02u", static_cast<int>(date.year()),
                              static_cast<unsigned>(date.month()),
                              static_cast<unsigned>(date.day()));
}

std::optional<RecordReport::Format> RecordReport::formatNamed(std::string_view text) {
    if (text == "text") {
        return Format::Text;
    }
    if (text == "json") {
        return Format::Json;
    }
    return std::nullopt;
}

// The clock is cut down to the UTC day, the same day that RecordFile::fileName() puts in the name.
std::chrono::sys_days RecordReport::today() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}
