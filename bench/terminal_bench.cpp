// The real headless netcheck while nobody reads its standard output: one run whose reader is
// stopped and started in 5 s spells (unread, read, unread, ...), so that both kinds of spell
// meet the same load; each unread spell starts with the pipe full. A tick's start delay is how
// much later than a second after the tick before it it started, from the record file's times
// (1 ms steps).
#include "NetcheckProcess.h"
#include "bench/BenchStats.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

double epochMs(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

} // namespace

int main() {
    BenchStats::printLoad();
    NetcheckProcess run(NETCHECK_BINARY,
                        {"--headless", "--mode", "reachability", "--format", "json"}, {},
                        NetcheckProcess::Output::Full);
    std::atomic<bool> reading = false;
    std::atomic<bool> done = false;
    std::atomic<long> notes = 0;
    std::thread reader([&] {
        while (!done) {
            if (!reading) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            auto line = run.line(50ms);
            notes += line && line->find("\"dropped\"") != std::string::npos ? 1 : 0;
        }
    });
    const int cycles = 6;
    const auto spell = 5s;
    std::vector<std::pair<double, double>> readSpells; // from, to: ms since the epoch
    double from = epochMs(std::chrono::system_clock::now());
    for (int cycle = 0; cycle < cycles; ++cycle) {
        run.fillOutput();
        std::this_thread::sleep_for(spell); // unread
        double start = epochMs(std::chrono::system_clock::now());
        reading = true;
        std::this_thread::sleep_for(spell);
        reading = false;
        readSpells.emplace_back(start, epochMs(std::chrono::system_clock::now()));
    }
    double to = epochMs(std::chrono::system_clock::now());
    done = true;
    reader.join();

    std::vector<double> unread, read;
    double previous = 0;
    RecordLine line;
    for (const std::string& record : run.records()) {
        line.read(record);
        double start = epochMs(line.time);
        if (previous > 0 && previous >= from && start < to) {
            bool wasRead = std::any_of(readSpells.begin(), readSpells.end(), [start](auto spell) {
                return start >= spell.first && start < spell.second;
            });
            (wasRead ? read : unread).push_back(start - previous - 1000);
        }
        previous = start;
    }
    std::printf("%-58s %12s %12s\n", "real netcheck, reachability ticks, 5 s spells", "unread",
                "read");
    auto row = [](const std::string& name, double a, double b, const char* unit) {
        std::printf("%-58s %12.3f %12.3f %s\n", name.c_str(), a, b, unit);
    };
    row("ticks", static_cast<double>(unread.size()), static_cast<double>(read.size()), "");
    row("tick start delay, median", BenchStats::median(unread), BenchStats::median(read), "ms");
    row("tick start delay, worst", BenchStats::max(unread), BenchStats::max(read), "ms");
    BenchStats::print("notes of dropped lines read", static_cast<double>(notes.load()), "");
    BenchStats::printLoad();
    return 0;
}
