// The report of 14 days of records: 14 day files of 8,600 lines (120 k) and of 86,000 lines
// (1.2 M, a tick a second all day), written as the program writes them (a run every two hours,
// a new process each day, an outage of one to five ticks every 300), then read back per mode
// run. Prints the time of each report and its peak resident memory, which stays flat.
#include "BenchStats.h"
#include "ProcessMemory.h"
#include "RecordFile.h"
#include "RecordReport.h"
#include "RunKeys.h"
#include "TickRecord.h"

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
            auto time = start + std::chrono::seconds(i);
            std::string line = RunKeys::added(scripted(time, run, i % runTicks + 1, i).toJson(),
                                              "run" + std::to_string(run), pid);
            file << line << '\n';
            ++lines;
        }
    }
    return lines;
}

void report(const std::filesystem::path& folder, const std::string& label) {
    RecordReport::Options options;
    for (int day = 0; day < days; ++day) {
        options.days.push_back(
            std::chrono::floor<std::chrono::days>(firstDay + std::chrono::hours(24 * day)));
    }
    std::ostringstream out, err;
    ProcessMemory::resetPeak();
    long before = ProcessMemory::residentKiB();
    auto started = std::chrono::steady_clock::now();
    int status = RecordReport::print(folder.string(), options, out, err);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long peak = ProcessMemory::peakKiB();
    BenchStats::print("report of " + label + ": time (target <= 3 s at 1.2 M)", seconds, "s");
    BenchStats::print("report of " + label + ": peak resident", static_cast<double>(peak), "KiB");
    BenchStats::print("report of " + label + ": peak above the resident before",
                      static_cast<double>(peak - before), "KiB");
    BenchStats::print("report of " + label + ": exit status, report size", status,
                      std::to_string(out.str().size()) + " bytes");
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
    BenchStats::printLoad();
    std::filesystem::remove_all(folder);
    return 0;
}
