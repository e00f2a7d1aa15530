// The record path alone (build a tick's record, fold it into the statistics, append its line to
// the day file): median and worst per tick; and resident memory after 86,400 scripted ticks (a
// day at one a second) beside after 1,000.
#include "ProcessMemory.h"
#include "bench/BenchStats.h"
#include "model/TickRecord.h"
#include "model/TickStatistics.h"
#include "records/RecordFile.h"

#include <filesystem>
#include <unistd.h>

namespace {

TickRecord scripted(int i) {
    TickRecord record;
    record.time = std::chrono::system_clock::now();
    record.steadyTime = std::chrono::steady_clock::now();
    record.mode = "select";
    record.host = "10.0.0.5";
    record.attempt = i + 1;
    record.ms = 20.0 + (i % 17);
    bool ok = i % 11 != 0;
    record.outcome = ok ? ProbeOutcome::success()
                        : ProbeOutcome::failed(FailureClass::Refused,
                                               "connection to server at \"10.0.0.5\", port 9567 "
                                               "failed: Connection refused");
    record.outcome.phases = {{"connect", 15.0}, {"query", 4.0}, {"close", 1.0}};
    if (i >= 4) {
        record.score = 5;
    }
    return record;
}

} // namespace

int main() {
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-record-bench-" + std::to_string(getpid()));
    RecordFile file(folder.string());
    TickStatistics stats;
    int tick = 0;
    auto path = [&] {
        TickRecord record = scripted(tick++);
        stats.add(record);
        file.append(record);
    };
    auto samples = BenchStats::time(10000, path);
    BenchStats::print("record path per tick (build, statistics, one line), median",
                      BenchStats::median(samples), "us (target <= 6)");
    BenchStats::print("record path per tick, worst of 10000", BenchStats::max(samples), "us");

    TickStatistics day;
    for (int i = 0; i < 1000; ++i) {
        day.add(scripted(i));
    }
    long after1000 = ProcessMemory::residentKiB();
    for (int i = 1000; i < 86400; ++i) {
        day.add(scripted(i));
    }
    long after86400 = ProcessMemory::residentKiB();
    BenchStats::print("statistics: resident after 1,000 ticks", after1000, "KiB");
    BenchStats::print("statistics: resident after 86,400 ticks", after86400, "KiB");
    BenchStats::print("growth (target within 1024 KiB)", after86400 - after1000, "KiB");
    BenchStats::printLoad();
    std::filesystem::remove_all(folder);
    return 0;
}
