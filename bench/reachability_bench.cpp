// One reachability tick against loopback beside a bare socket + connect + getifaddrs sequence,
// and the worst tick of 1,000. With --probe N or --bare N it runs only that many of one kind,
// for counting system calls with strace -c.
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "app/ViewController.h"
#include "bench/BenchStats.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void bare(const std::string& host) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    ifaddrs* list = nullptr;
    getifaddrs(&list);
    freeifaddrs(list);
}

} // namespace

int main(int argc, char** argv) {
    ViewController runner("ViewController", std::make_shared<ManualTimerScheduler>());
    runner.setView(std::make_shared<RecordingView>());
    std::string host = runner.getHostname();
    if (argc == 3) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            std::strcmp(argv[1], "--probe") == 0 ? runner.onTick_reachability() : bare(host);
        }
        return 0;
    }
    const int n = 1000;
    auto [probe, plain] = BenchStats::interleaved(
        n, [&] { runner.onTick_reachability(); }, [&] { bare(host); });
    double p = BenchStats::median(probe), b = BenchStats::median(plain);
    BenchStats::print("reachability tick, median", p, "us");
    BenchStats::print("bare socket+connect+getifaddrs, median", b, "us");
    BenchStats::print("ratio probe/bare (target <= 1.5)", p / b, "");
    BenchStats::print("worst reachability tick of 1000", BenchStats::max(probe), "us");
    BenchStats::printLoad();
    return 0;
}
