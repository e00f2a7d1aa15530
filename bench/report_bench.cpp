// The report of 14 days of records: 14 day files of 8,600 lines (120 k) and of 86,000 lines
// (1.2 M, a tick a second all day), written as the program writes them (a run every two hours,
// a new process each day, an outage of one to five ticks every 300), then read back per mode
// run. Prints the time of each report and its peak resident memory, which stays flat, and the
// time and size of the same days as one HTML page. Then one day file at the record file's
// 64 MiB cap of hostile lines (each a new run, huge ms, far-future times, a run that fails every
// other tick) beside one of ordinary lines, read in turn.
#include "HostileRecords.h"
#include "ProcessMemory.h"
#include "RunKeys.h"
#include "bench/BenchStats.h"
#include "model/TickRecord.h"
#include "records/RecordFile.h"
#include "report/RecordReport.h"
#include "report/ReportCommand.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr int days = 14;
constexpr int runTicks = 7200;
// 2026-12-02T00:00:00Z, the first of the 14 days
const auto firstDay = std::chrono::system_clock::from_time_t(1796169600);

TickRecord scripted(std::chrono::system_clock::time_point time, int run, int attempt, int i) {
    static const char* const modes[] = {"http", "reachability", "select"};
    static const FailureClass failures[] = {FailureClass::Refused, FailureClass::Timeout,
                                            FailureClass::NoRoute, FailureClass::Reset};
    TickRecord record;
    record.time = time;
    record.mode = modes[run % 3];
    record.host = "10.0.0.5";
    record.attempt = attempt;
    record.ms = 1.0 + (i % 97) * 0.37;
    bool ok = i % 300 >= 1 + (i / 300) % 5;
    record.outcome = ok ? ProbeOutcome::success()
                        : ProbeOutcome::failed(failures[(i / 300) % 4],
                                               "connection to server at \"10.0.0.5\", port 9567 "
                                               "failed: Connection refused");
    record.outcome.phases = {{"connect", 0.8}, {"query", 0.3}, {"close", 0.02}};
    if (attempt >= 5) {
        record.score = ok ? 5 : 0;
    }
    return record;
}

// The i-th line of a run as the program writes it.
std::string ordinary(std::chrono::system_clock::time_point time, int run, int i, long pid) {
    return RunKeys::added(scripted(time, run, i % runTicks + 1, i).toJson(),
                          "run" + std::to_string(run), pid);
}

// Writes days day files of perDay lines each into folder; gives the number of lines.
long write(const std::filesystem::path& folder, int perDay) {
    std::filesystem::create_directories(folder);
    long lines = 0;
    int run = 0;
    for (int day = 0; day < days; ++day) {
        auto start = firstDay + std::chrono::hours(24 * day);
        std::ofstream file(folder / RecordFile::fileName(start), std::ios::binary);
        long pid = 1000 + day;
        for (int i = 0; i < perDay; ++i) {
            if (i % runTicks == 0) {
                ++run;
            }
            file << ordinary(start + std::chrono::seconds(i), run, i, pid) << '\n';
            ++lines;
        }
    }
    return lines;
}

// Fills the first day's file with ordinary lines up to the record file's cap, ticks 400 ms
// apart so that they stay within the day; gives the number of lines.
long writeFull(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream file(folder / RecordFile::fileName(firstDay), std::ios::binary);
    int64_t size = 0;
    for (long lines = 0;; ++lines) {
        auto i = static_cast<int>(lines);
        std::string line =
            ordinary(firstDay + std::chrono::milliseconds(400 * lines), i / runTicks + 1, i, 1000);
        size += static_cast<int64_t>(line.size()) + 1;
        if (size > RecordFile::longestFile) {
            return lines;
        }
        file << line << '\n';
    }
}

struct Measured {
    int status = 0;
    size_t size = 0; // of the report, in bytes
    double seconds = 0;
    long peakKiB = 0; // the peak resident while the report was made
    long aboveKiB = 0;
};

Measured measure(const std::filesystem::path& folder, const RecordReport::Options& options) {
    std::ostringstream out, err;
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    auto started = std::chrono::steady_clock::now();
    Measured measured;
    measured.status = ReportCommand::print(folder.string(), options, out, err);
    measured.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measured.peakKiB = ProcessMemory::peakKiB();
    measured.aboveKiB = measured.peakKiB - before;
    measured.size = out.str().size();
    return measured;
}

void report(const std::filesystem::path& folder, const std::string& label) {
    RecordReport::Options options;
    for (int day = 0; day < days; ++day) {
        options.days.push_back(
            std::chrono::floor<std::chrono::days>(firstDay + std::chrono::hours(24 * day)));
    }
    Measured measured = measure(folder, options);
    BenchStats::print("report of " + label + ": time (target <= 3 s at 1.2 M)", measured.seconds,
                      "s");
    BenchStats::print("report of " + label + ": peak resident",
                      static_cast<double>(measured.peakKiB), "KiB");
    BenchStats::print("report of " + label + ": peak above the resident before",
                      static_cast<double>(measured.aboveKiB), "KiB");
    BenchStats::print("report of " + label + ": exit status, report size", measured.status,
                      std::to_string(measured.size) + " bytes");
    options.format = RecordReport::Format::Html;
    Measured page = measure(folder, options);
    BenchStats::print("report of " + label + " as one HTML page: time (target <= 3 s at 1.2 M)",
                      page.seconds, "s");
    BenchStats::print("report of " + label + " as one HTML page: size (target < 1 MiB)",
                      static_cast<double>(page.size) / 1024, "KiB");
}

// A 64 MiB day file of hostile lines and one of ordinary lines, each read three times in turn
// (hostile, ordinary, ...) as text and as JSON.
void hostileBesideOrdinary(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "hostile");
    HostileRecords::write(folder / "hostile" / RecordFile::fileName(firstDay), firstDay);
    long lines = writeFull(folder / "ordinary");
    BenchStats::print("ordinary lines in 64 MiB", static_cast<double>(lines), "lines");
    for (auto format : {RecordReport::Format::Text, RecordReport::Format::Json}) {
        RecordReport::Options options;
        options.days = {std::chrono::floor<std::chrono::days>(firstDay)};
        options.format = format;
        std::vector<Measured> hostile, ordinary;
        BenchStats::interleaved(
            3, [&] { hostile.push_back(measure(folder / "hostile", options)); },
            [&] { ordinary.push_back(measure(folder / "ordinary", options)); });
        std::string as = format == RecordReport::Format::Json ? " as JSON" : " as text";
        for (const auto& [label, runs] :
             {std::pair{"hostile", &hostile}, std::pair{"ordinary", &ordinary}}) {
            std::vector<double> seconds, peaks, above;
            for (const Measured& measured : *runs) {
                seconds.push_back(measured.seconds);
                peaks.push_back(static_cast<double>(measured.peakKiB));
                above.push_back(static_cast<double>(measured.aboveKiB));
            }
            std::string name = std::string("64 MiB of ") + label + " lines" + as;
            BenchStats::print(name + ": time, median (target < 10 s)", BenchStats::median(seconds),
                              "s");
            BenchStats::print(name + ": peak resident, worst (target < 256 MiB)",
                              BenchStats::max(peaks), "KiB");
            BenchStats::print(name + ": peak above the resident before, worst",
                              BenchStats::max(above), "KiB");
        }
    }
}

} // namespace

int main() {
    std::string name =
        (std::filesystem::temp_directory_path() / "netcheck-report-bench-XXXXXX").string();
    std::filesystem::path folder = mkdtemp(name.data());
    long small = write(folder / "small", 8600);
    long large = write(folder / "large", 86000);
    BenchStats::print("lines written (14 days)", static_cast<double>(small), "lines");
    BenchStats::print("lines written (14 days)", static_cast<double>(large), "lines");
    report(folder / "small", std::to_string(small / 1000) + " k lines");
    report(folder / "large", std::to_string(large / 1000) + " k lines");
    hostileBesideOrdinary(folder);
    BenchStats::printLoad();
    std::filesystem::remove_all(folder);
    return 0;
}
