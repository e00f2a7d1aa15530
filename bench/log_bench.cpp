// One log line to standard error when it is a pipe that a thread of its own reads: the log's
// write beside the same line written as the log wrote it before (stdio's unbuffered stderr,
// fwrite and fflush, a write that waits for the reader), interleaved; medians and p99 per line.
// No syslog socket here, or both would pay for it alike. Then the log's line to a full pipe
// nobody reads, which the write before waited on for ever.
#include "base/SystemLog.h"
#include "bench/BenchStats.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex blockingMutex;

void blockingWrite(std::string_view message) {
    std::string line = SystemLog::line(SystemLog::printable(message));
    std::lock_guard lock(blockingMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int main() {
    BenchStats::printLoad();
    int fds[2];
    if (pipe(fds) != 0) {
        return 1;
    }
    int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    std::atomic<bool> done = false;
    std::atomic<long long> notes = 0;
    std::thread reader([fd = fds[0], &done, &notes] {
        std::string text; // from the start of the line not yet whole
        char chunk[65536];
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            if (poll(&p, 1, 100) <= 0) {
                if (done) {
                    break; // all read
                }
                continue;
            }
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                auto line = std::string_view(text).substr(start, end - start);
                notes += line.find(" dropped while ") != std::string_view::npos ? 1 : 0;
            }
            text.erase(0, start);
        }
    });
    const std::string message = "Attempts: 12345";
    const int n = 20000;
    auto [now, before] = BenchStats::interleaved(
        n, [&] { SystemLog::write(message); }, [&] { blockingWrite(message); });
    dup2(saved, STDERR_FILENO);
    close(saved);
    done = true;
    reader.join();
    std::printf("%-58s %12s %12s\n", "one log line to a pipe that is read", "now", "before");
    auto row = [](const char* name, double a, double b) {
        std::printf("%-58s %12.3f %12.3f us\n", name, a, b);
    };
    row("median", BenchStats::median(now), BenchStats::median(before));
    row("p99", BenchStats::percentile(now, 0.99), BenchStats::percentile(before, 0.99));
    BenchStats::print("median ratio, now / before",
                      BenchStats::median(now) / BenchStats::median(before), "");
    BenchStats::print("notes of dropped log lines", static_cast<double>(notes.load()), "");

    // A pipe nobody reads, full from the start: before, the first line waited for ever.
    int unread[2];
    if (pipe2(unread, O_NONBLOCK) != 0) {
        return 1;
    }
    const std::string page(4096, '.');
    while (write(unread[1], page.data(), page.size()) > 0) {
    }
    fcntl(unread[1], F_SETFL, 0); // blocking again, as a shell's pipe is
    saved = dup(STDERR_FILENO);
    dup2(unread[1], STDERR_FILENO);
    std::vector<double> stalled = BenchStats::time(n, [&] { SystemLog::write(message); });
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(unread[0]);
    close(unread[1]);
    std::printf("one log line to a full pipe nobody reads\n");
    BenchStats::print("median", BenchStats::median(stalled), "us");
    BenchStats::print("p99", BenchStats::percentile(stalled, 0.99), "us");
    BenchStats::print("max", BenchStats::max(stalled), "us");
    BenchStats::printLoad();
    return 0;
}
