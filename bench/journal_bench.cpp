// A tick's line as a journal entry with its fields (priority, mode, host, run, attempt, class),
// beside the same line as an entry with none, interleaved, both sent to a datagram socket that
// a thread of its own reads, as journald's is; medians, p99 and what the fields add per tick.
// A tick sends one entry a second, so each is timed once the reader has taken the one before
// (a Unix datagram socket queues only a few: net.unix.max_dgram_qlen).
#include "base/Journal.h"
#include "bench/BenchStats.h"
#include "model/TickRecord.h"
#include "terminal/TerminalView.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main() {
    BenchStats::printLoad();
    std::string path = "/tmp/netcheck-journal-bench." + std::to_string(getpid());
    int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        return 1;
    }
    std::atomic<long long> taken = 0;
    std::thread reader([&] {
        char buffer[16384];
        // Until the empty datagram that ends the run.
        while (recv(listener, buffer, sizeof buffer, 0) > 0) {
            ++taken;
        }
    });
    long long sent = 0;
    auto drained = [&] {
        while (taken < sent) {
            std::this_thread::yield();
        }
    };

    TickRecord record;
    record.run = TickRecord::newRun();
    record.mode = "select";
    record.host = "10.0.0.5";
    record.attempt = 1234;
    record.outcome = ProbeOutcome::failed(FailureClass::Refused, "connection refused");
    const std::string line =
        "14:02:11  select  Connection refused  0.4 ms  Down 0/5  next: Nothing on 10.0.0.5 "
        "accepts connections on port 9567: start the server there, or open the port in its "
        "firewall";
    Journal journal(path);
    long long refused = 0;
    constexpr int ticks = 20000;
    std::vector<double> fields;
    std::vector<double> plain;
    auto timed = [&](std::vector<double>& times, const std::function<bool()>& send) {
        drained();
        auto start = std::chrono::steady_clock::now();
        bool ok = send();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        ok ? ++sent : ++refused;
    };
    for (int i = 0; i < ticks; ++i) {
        auto withFields = [&] { return TerminalView::journalTick(journal, line, record); };
        auto without = [&] { return journal.send(line, Journal::Priority::Warning); };
        // a, b, b, a, ...: each follows the other as often.
        if (i % 2 == 0) {
            timed(fields, withFields);
            timed(plain, without);
        } else {
            timed(plain, without);
            timed(fields, withFields);
        }
    }
    auto built = BenchStats::time(ticks, [&] {
        std::string entry = Journal::entry(line, Journal::Priority::Warning,
                                           {{"NETCHECK_MODE", record.mode},
                                            {"NETCHECK_HOST", record.host},
                                            {"NETCHECK_RUN", record.run},
                                            {"NETCHECK_ATTEMPT", "1234"},
                                            {"NETCHECK_CLASS", "refused"}});
        (void)entry;
    });
    int end = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sendto(end, "", 0, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(end);
    reader.join();
    close(listener);
    unlink(path.c_str());

    std::printf("%d tick entries each way to a socket read by a thread (%lld refused)\n", ticks,
                refused);
    BenchStats::print("tick entry with its fields, median", BenchStats::median(fields), "us");
    BenchStats::print("tick entry with its fields, p99", BenchStats::percentile(fields, 0.99),
                      "us");
    BenchStats::print("same line without fields, median", BenchStats::median(plain), "us");
    BenchStats::print("the fields' own cost per tick, median",
                      BenchStats::median(fields) - BenchStats::median(plain), "us");
    BenchStats::print("building the entry alone, median", BenchStats::median(built), "us");
    std::printf("goal: a tick's entry with its fields under 10 us\n");
    return 0;
}
