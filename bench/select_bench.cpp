// One SQL select probe tick (settings, session, connect, "SELECT 1", disconnect, log lines)
// beside a bare libpq connect / "SELECT 1" / finish with the same connection string; and the
// resident memory after 100 and after 10,000 ticks.
#include "ManualTimerScheduler.h"
#include "ProcessMemory.h"
#include "RecordingView.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "bench/BenchStats.h"
#include "pgsession/TorvoPGConnectionSettings.h"

#include <filesystem>
#include <libpq-fe.h>
#include <unistd.h>

int main() {
    auto delegate = std::make_shared<AppDelegate>(); // which every session reports to
    // Whole ticks: the probe, its record, the statistics and the line in the record file.
    auto timers = std::make_shared<ManualTimerScheduler>();
    ViewController runner("ViewController", timers);
    runner.setView(std::make_shared<RecordingView>());
    runner.setSessionDelegate(delegate);
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-select-bench-" + std::to_string(getpid()));
    runner.setRecordFile(std::make_shared<RecordFile>(folder.string()));
    runner.selectPressed(nullptr);

    TorvoPGConnectionSettings settings;
    settings.setHostname(runner.getHostname());
    settings.setPort("9567");
    settings.setDatabase("kbtdata_zel_voting");
    settings.setSslmode("disable");
    settings.setTimeout("2");
    const std::string conninfo = settings.pgConnectionString();
    auto bare = [&] {
        PGconn* conn = PQconnectdb(conninfo.c_str());
        PQclear(PQexec(conn, "SELECT 1"));
        PQfinish(conn);
    };

    const int n = 2000;
    auto [probe, plain] = BenchStats::interleaved(
        n, [&] { timers->fire(); }, bare);
    double p = BenchStats::median(probe), b = BenchStats::median(plain);
    BenchStats::print("select tick with record, statistics and file, median", p, "us");
    BenchStats::print("bare libpq connect/SELECT 1/finish, median", b, "us");
    BenchStats::print("ratio tick/bare (target <= 1.05)", p / b, "");
    BenchStats::print("ticks that counted +1", runner.statistics().ok(), "of 2000");
    std::filesystem::remove_all(folder);
    BenchStats::printLoad();

    ViewController fresh("ViewController", std::make_shared<ManualTimerScheduler>());
    fresh.setView(std::make_shared<RecordingView>());
    fresh.setSessionDelegate(delegate);
    fresh.selectPressed(nullptr);
    for (int i = 0; i < 100; ++i) {
        fresh.onTick_select();
    }
    long after100 = ProcessMemory::residentKiB();
    for (int i = 100; i < 10000; ++i) {
        fresh.onTick_select();
    }
    long after10000 = ProcessMemory::residentKiB();
    BenchStats::print("resident after 100 ticks", after100, "KiB");
    BenchStats::print("resident after 10,000 ticks", after10000, "KiB");
    BenchStats::print("growth (target within 1024 KiB)", after10000 - after100, "KiB");
    return 0;
}
