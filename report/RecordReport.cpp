#include "report/RecordReport.h"

#include "base/RegularFile.h"
#include "base/TextFormat.h"
#include "model/LatencyHistogram.h"
#include "model/NextStep.h"
#include "model/ProbeModes.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <ostream>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

// The runs being folded. A process runs one mode run at a time, so a record of another run from
// the same process ends the one before: its latency histogram goes and its summary stays. What
// is kept grows with runs and outages, not with lines, and is capped: lines that would begin a
// run past RecordReport::mostRuns are counted instead, and so are outages past mostOutages.
class RunFold {
  public:
    void add(const RecordLine& line) {
        Open* open = line.run ? withId(line) : continuing(line);
        if (!open) {
            ++ticksNotShown_;
            return;
        }
        Run& run = open->run;
        bool steppedBack = run.ticks > 0 && line.time < open->lastStart;
        if (run.ticks == 0) {
            run.start = line.time;
            run.host = line.host;
        }
        run.clockStepped = run.clockStepped || steppedBack;
        ++run.ticks;
        run.end = TickStatistics::tickEnd(line.time, line.ms);
        open->lastStart = line.time;
        open->lastAttempt = line.attempt;
        if (line.ok) {
            ++run.ok;
            open->latency.add(line.ms);
            open->failing = false;
            return;
        }
        if (!open->failing) {
            open->failing = true;
            open->outageShown = outagesShown_ < RecordReport::mostOutages;
            open->outageBefore = 0;
            open->outageSince = line.time;
            if (!open->outageShown) {
                ++run.outagesNotShown;
                return;
            }
            ++outagesShown_;
            FailureClass failure =
                line.failure ? failureClassNamed(*line.failure).value_or(FailureClass::Other)
                             : FailureClass::Other;
            // Never the line's own "next": the words come from the table, the values from the
            // record's own fields.
            auto values = NextStep::of(line.mode, line.host, line.interface.value_or(""),
                                       line.source.value_or(""), line.hop.value_or(""),
                                       line.stage.value_or(""));
            run.outages.push_back(
                {line.time, line.time, 0, 0, failure, NextStep::text(failure, values)});
        } else if (steppedBack) {
            // The span up to the step counts, the step itself not: never a negative length.
            open->outageBefore += seconds(open->outageEnd - open->outageSince);
            open->outageSince = line.time;
        }
        open->outageEnd =
            line.time + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            TickStatistics::tickSpan(line.ms));
        if (open->outageShown) {
            RecordReport::Outage& outage = run.outages.back();
            outage.end = open->outageEnd;
            ++outage.ticks;
            outage.seconds = open->outageBefore + seconds(open->outageEnd - open->outageSince);
        }
    }

    int64_t ticksNotShown() const { return ticksNotShown_; }

    // Every run, the open ones closed, by start.
    std::vector<RecordReport::Run> finish() {
        while (!open_.empty()) {
            close(open_.begin()->first);
        }
        std::stable_sort(finished_.begin(), finished_.end(),
                         [](const Run& a, const Run& b) { return a.start < b.start; });
        return std::move(finished_);
    }

  private:
    using Run = RecordReport::Run;
    using TimePoint = std::chrono::system_clock::time_point;
    struct Open {
        Run run;
        LatencyHistogram latency;
        long long lastAttempt = 0;
        TimePoint lastStart;
        bool failing = false;
        // The outage going on: kept in detail or only counted; its seconds before the clock's
        // last step back, the start of its first tick since, and the end of its last tick's
        // span.
        bool outageShown = false;
        double outageBefore = 0;
        TimePoint outageSince;
        TimePoint outageEnd;
    };
    // Lines without a pid share one process of their own.
    static constexpr long long noPid = -1;

    static double seconds(std::chrono::system_clock::duration span) {
        return std::chrono::duration<double>(span).count();
    }

    Open* withId(const RecordLine& line) {
        if (line.pid) {
            endOthers(*line.pid, line.run);
        }
        auto known = byId_.find(*line.run);
        if (known != byId_.end()) {
            return &open_.at(known->second);
        }
        Open* open = begin(line);
        if (!open) {
            return nullptr;
        }
        open->run.id = *line.run;
        byId_.emplace(*line.run, serial_);
        if (line.pid) {
            byProcess_[*line.pid] = serial_;
        }
        return open;
    }

    Open* continuing(const RecordLine& line) {
        long long process = line.pid.value_or(noPid);
        auto current = byProcess_.find(process);
        if (current != byProcess_.end()) {
            Open& open = open_.at(current->second);
            // A record's attempt is 1 or more, so the subtraction stays in range.
            if (!open.run.id && open.run.mode == line.mode &&
                line.attempt - 1 == open.lastAttempt) {
                return &open;
            }
        }
        endOthers(process, std::nullopt);
        Open* open = begin(line);
        if (open) {
            byProcess_[process] = serial_;
        }
        return open;
    }

    // Ends the process's open run unless it is the run named.
    void endOthers(long long process, const std::optional<std::string>& run) {
        auto current = byProcess_.find(process);
        if (current == byProcess_.end()) {
            return;
        }
        const Open& open = open_.at(current->second);
        if (!run || open.run.id != run) {
            close(current->second);
            byProcess_.erase(current);
        }
    }

    // A new run, or none when the report holds its most runs already.
    Open* begin(const RecordLine& line) {
        if (serial_ == RecordReport::mostRuns) {
            return nullptr;
        }
        ++serial_;
        Open& open = open_[serial_];
        open.run.mode = line.mode;
        open.run.pid = line.pid;
        return &open;
    }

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

    uint64_t serial_ = 0; // runs begun
    size_t outagesShown_ = 0;
    int64_t ticksNotShown_ = 0;
    std::unordered_map<uint64_t, Open> open_;
    std::unordered_map<std::string, uint64_t> byId_;
    std::unordered_map<long long, uint64_t> byProcess_;
    std::vector<Run> finished_;
};

// Streams the lines of the first `most` bytes of a file to handle, each without its line break,
// in one reused buffer; a line longer than RecordReport::longestLine is handed on as missing.
// True when the file holds more than that.
template <typename Handle> bool eachLine(int fd, int64_t most, Handle handle) {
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
            handle(std::optional<std::string_view>(rest));
        } else {
            carried.append(rest);
            handle(std::optional<std::string_view>(carried));
        }
        carried.clear();
        overlong = false;
    };
    int64_t left = most;
    bool more = false;
    while (!more) {
        // A byte asked for past the first `most` tells whether the file holds more.
        auto want = static_cast<size_t>(std::min<int64_t>(buffer.size(), left + 1));
        ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        more = got > left;
        std::string_view chunk(buffer.data(), static_cast<size_t>(std::min<int64_t>(got, left)));
        left -= static_cast<int64_t>(chunk.size());
        size_t at = 0;
        for (size_t end; (end = chunk.find('\n', at)) != std::string_view::npos; at = end + 1) {
            finish(chunk.substr(at, end - at));
        }
        std::string_view rest = chunk.substr(at);
        if (!overlong && carried.size() + rest.size() > RecordReport::longestLine) {
            overlong = true;
            carried.clear();
        }
        if (!overlong) {
            carried.append(rest);
        }
    }
    if (!carried.empty() || overlong) {
        finish({}); // the last line, cut short or written without its line break
    }
    return more;
}

} // namespace

double RecordReport::Run::lossPercent() const {
    return ticks == 0 ? 0 : 100.0 * static_cast<double>(ticks - ok) / static_cast<double>(ticks);
}

RecordReport::Result RecordReport::read(const std::string& folder, const Options& options) {
    Result result;
    result.folder = folder;
    result.mode = options.mode;
    result.days = options.days.empty() ? std::vector{today()} : options.days;
    std::sort(result.days.begin(), result.days.end());
    result.days.erase(std::unique(result.days.begin(), result.days.end()), result.days.end());
    std::error_code error;
    result.folderFound = std::filesystem::is_directory(folder, error);
    if (!result.folderFound) {
        if (error && error != std::errc::no_such_file_or_directory) {
            result.folderError = error.message();
        }
        return result;
    }
    RunFold fold;
    std::map<std::pair<std::chrono::sys_days, int>, DayStrip> strips;
    auto draw = [&](const RecordLine& line) {
        auto day = std::chrono::floor<std::chrono::days>(line.time);
        if (!std::binary_search(result.days.begin(), result.days.end(), day)) {
            return; // a tick of a day not asked for
        }
        auto key = std::pair(day, ProbeModes::numberNamed(line.mode).value_or(0));
        auto strip = strips.try_emplace(key, day, line.mode).first;
        strip->second.add(line.time, line.ok, line.ms, line.host);
    };
    bool drawn = options.format == Format::Html;
    RecordLine line;
    auto take = [&](std::optional<std::string_view> text) {
        if (!text) {
            ++result.skipped.notRecord;
            return;
        }
        line.read(*text);
        switch (line.kind) {
        case RecordLine::Kind::Record:
            // Another mode's runs are not kept, so that they take no room from this one's.
            if (!options.mode || line.mode == *options.mode) {
                fold.add(line);
                if (drawn) {
                    draw(line);
                }
            }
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
    };
    for (auto day : result.days) {
        std::string path = folder + "/" + RecordFile::fileName(day);
        RegularFile::Opened file = RegularFile::open(path, O_RDONLY);
        if (!file.fd.valid()) {
            auto status = std::filesystem::symlink_status(path, error);
            if (status.type() == std::filesystem::file_type::not_found) {
                result.missingDays.push_back(day);
            } else {
                result.skippedFiles.push_back({day, file.problem});
            }
            continue;
        }
        // The record file never writes past its cap: a larger file is not one of its own.
        bool more = eachLine(file.fd.get(), RecordFile::longestFile, take);
        if (more) {
            std::string problem =
                TextFormat::format("all past its first %lld MiB, where a day file stops growing",
                                   static_cast<long long>(RecordFile::longestFile >> 20));
            result.skippedFiles.push_back({day, problem, true});
        }
    }
    result.runs = fold.finish();
    for (auto& [key, strip] : strips) {
        result.strips.push_back(std::move(strip));
    }
    result.ticksNotShown = fold.ticksNotShown();
    return result;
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
    if (text == "html") {
        return Format::Html;
    }
    return std::nullopt;
}

std::chrono::sys_days RecordReport::today() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

std::optional<std::chrono::sys_days> RecordReport::dayNamed(std::string_view text) {
    if (text == "today") {
        return today();
    }
    if (text == "yesterday") {
        return today() - std::chrono::days(1);
    }
    return RecordLine::dayNamed(text);
}
