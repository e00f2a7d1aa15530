// One HTTP GET probe tick beside a bare libcurl request with a fresh easy handle, against a
// loopback server that answers 200; the runner's own work per tick; how often the route is read
// while nothing changes; and the peak memory of a tick that receives 50 MB. With --ticks N it
// runs only N HTTP ticks, for counting system calls with strace.
#include "ManualTimerScheduler.h"
#include "ProcessMemory.h"
#include "TestHttpServer.h"
#include "app/KernelRouteSource.h"
#include "app/ViewController.h"
#include "bench/BenchStats.h"

#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace {

size_t drop(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The same request the probe makes (no proxy, GET, the 1 s limit), on a fresh easy handle; its
// HTTP status, 0 when it failed.
long bareRequest(const std::string& url) {
    CURL* curl = curl_easy_init();
    char error[CURL_ERROR_SIZE];
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    return status;
}

// A front end that takes each status and draws nothing: what a front end does with it is
// measured by the panel and terminal benchmarks, not here.
class QuietView : public View {
  public:
    void setBackgroundColor(HealthColor) override {}
};

// An HTTP probe that scores at once: all that is left of its tick is the runner's own work.
ProbeTable givenOutcome() {
    return {{ViewController::TestModeHttpGet,
             [](const std::string&, const PollFunction&) { return ProbeOutcome::success(); }}};
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Whole ticks: the probe, its record, the statistics and the line in the record file.
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto routes = std::make_shared<KernelRouteSource>();
    ViewController runner("ViewController", timers, std::nullopt, routes);
    runner.setView(std::make_shared<QuietView>());
    auto folder = std::filesystem::temp_directory_path() /
                  ("netcheck-http-bench-" + std::to_string(getpid()));
    runner.setRecordFile(std::make_shared<RecordFile>(folder.string()));
    runner.httpGetPressed(nullptr);
    TestHttpServer server(runner.getHostname(), 80);
    server.setBodySize(612);
    std::string url = "http://" + runner.getHostname();
    if (argc == 3 && std::string_view(argv[1]) == "--ticks") {
        for (int i = std::atoi(argv[2]); i > 0; --i) {
            timers->fire();
        }
        std::filesystem::remove_all(folder);
        return 0;
    }
    const int n = 2000;
    // A figure taken from failed requests would mean nothing: both sides count theirs.
    int bareFailed = 0;
    auto bare = [&] { bareFailed += bareRequest(url) == 200 ? 0 : 1; };
    for (int round = 0; round < 2; ++round) { // the first round warms up
        bareFailed = 0;
        int okBefore = runner.statistics().ok();
        auto [probe, bareTimes] = BenchStats::interleaved(
            n, [&] { timers->fire(); }, bare);
        if (round == 1) {
            double p = BenchStats::median(probe), b = BenchStats::median(bareTimes);
            BenchStats::print("HTTP tick with record, statistics and file, median", p, "us");
            BenchStats::print("bare libcurl request, median", b, "us");
            BenchStats::print("ratio probe/bare (target <= 1.10)", p / b, "");
            BenchStats::print("failed ticks", n - (runner.statistics().ok() - okBefore), "");
            BenchStats::print("failed bare requests", bareFailed, "");
            BenchStats::printLoad();
            // Where the difference lies: the probe alone, without the runner's log lines and
            // record, beside the same bare request.
            bareFailed = 0;
            int scoreBefore = runner.successes(); // the probe alone counts +1 or -1, unclamped
            auto [alone, bareAgain] = BenchStats::interleaved(
                n, [&] { runner.onTick_httpGet(); }, bare);
            double a = BenchStats::median(alone), b2 = BenchStats::median(bareAgain);
            BenchStats::print("HTTP probe alone (no log line, no record), median", a, "us");
            BenchStats::print("bare libcurl request, median", b2, "us");
            BenchStats::print("ratio probe alone/bare", a / b2, "");
            BenchStats::print("failed probes", (n - (runner.successes() - scoreBefore)) / 2, "");
            BenchStats::print("failed bare requests", bareFailed, "");
            BenchStats::print("runner's own work per tick, tick - probe alone (<= 20)", p - a,
                              "us");
            BenchStats::printLoad();
            // The same without the probe's traces in the caches: ticks in a mode whose probe
            // gives its outcome at once.
            auto givenTimers = std::make_shared<ManualTimerScheduler>();
            ViewController given("ViewController", givenTimers, givenOutcome());
            given.setView(std::make_shared<QuietView>());
            given.setRecordFile(std::make_shared<RecordFile>(folder.string()));
            given.httpGetPressed(nullptr);
            auto own = BenchStats::time(n, [&] { givenTimers->fire(); });
            BenchStats::print("runner's own work, probe answering at once, median",
                              BenchStats::median(own), "us");
            uint64_t readings = routes->watchedRoute().readings();
            for (int i = 0; i < 1000; ++i) {
                timers->fire();
            }
            BenchStats::print("route readings per 1,000 ticks, nothing changed",
                              static_cast<double>(routes->watchedRoute().readings() - readings),
                              "");
            BenchStats::printLoad();
        }
    }
    server.setBodySize(50u * 1024 * 1024);
    long before = ProcessMemory::residentKiB();
    ProcessMemory::resetPeak();
    runner.onTick_httpGet();
    BenchStats::print("50 MB body: resident before the tick", before / 1024.0, "MiB");
    BenchStats::print("50 MB body: peak resident during the tick",
                      ProcessMemory::peakKiB() / 1024.0, "MiB");
    std::filesystem::remove_all(folder);
    return 0;
}
