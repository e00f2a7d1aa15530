// The Prometheus metrics: what observing one tick costs (a mix of every mode, ok and failed
// ticks of every failure class, the phases each probe gives); one scrape of /metrics over
// loopback HTTP once every mode and failure class was seen, plain and gzip (as Prometheus asks
// for it), on a kept-alive connection and on a new one each; resident memory over a simulated
// day of ticks scraped every 15 ticks; scrapes while other local clients load the server
// (half-sent requests, kept-alive clients, idle connections, 5,000 connections trickling a byte
// every 1.5 s, as many connections as it takes),
// beside quiet spells, in turns; and the real netcheck's tick delays while a paced scraper
// hammers its /metrics, beside quiet spells, interleaved.
#include "ClientLoad.h"
#include "HttpGet.h"
#include "Process.h"
#include "ProcessMemory.h"
#include "WaitUntil.h"
#include "bench/BenchStats.h"
#include "metrics/MetricsServer.h"
#include "metrics/TickMetrics.h"
#include "model/TickRecord.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The failure classes each probe can give, and whether the probe got past its first phase
// before failing (a select that fails in its statement still times connect, query and close).
struct ModeMix {
    std::string mode;
    std::vector<FailureClass> failures;
    std::vector<FailureClass> afterConnect;
};

const std::vector<ModeMix>& modeMixes() {
    using enum FailureClass;
    static const std::vector<ModeMix> mixes = {
        {"http",
         {Dns, NoRoute, LinkDown, Refused, Timeout, Reset, Protocol, HttpStatus, Other},
         {}},
        {"reachability", {NoRoute, LinkDown, CellularNotAllowed, Dns}, {}},
        {"select",
         {Dns, Refused, NoRoute, LinkDown, Timeout, Reset, Protocol, Auth, LoginDenied, NoPassword,
          InsecureAuth, Database, Query, Lost, Other},
         {Query, Lost, Protocol}},
    };
    return mixes;
}

// A tick of mode as its probe records it: ok, or failed with the failure class given.
TickRecord tickOf(const ModeMix& mix, int attempt, std::optional<FailureClass> failure,
                  std::chrono::system_clock::time_point time) {
    TickRecord tick;
    tick.time = time;
    tick.mode = mix.mode;
    tick.host = "10.0.0.5";
    tick.attempt = attempt;
    if (attempt >= 5) {
        tick.score = attempt % 6;
    }
    tick.outcome = failure ? ProbeOutcome::failed(*failure, "the library's text of the failure")
                           : ProbeOutcome::success();
    double jitter = (attempt % 7) * 0.01;
    if (mix.mode == "http") {
        tick.outcome.phases = {
            {"dns", 0.02 + jitter}, {"connect", 0.1}, {"first_byte", 0.4}, {"total", 0.5}};
        tick.ms = 0.6 + jitter;
    } else if (mix.mode == "reachability") {
        tick.outcome.phases = {{"route", 0.05 + jitter}};
        if (failure != FailureClass::NoRoute && failure != FailureClass::Dns) {
            tick.outcome.interface = "eth0";
            tick.outcome.source = "10.0.0.2";
        }
        tick.ms = 0.07 + jitter;
    } else {
        bool connected = !failure || std::find(mix.afterConnect.begin(), mix.afterConnect.end(),
                                               *failure) != mix.afterConnect.end();
        if (connected) {
            tick.outcome.phases = {{"connect", 15.0 + jitter}, {"query", 1.2}, {"close", 0.3}};
        } else {
            tick.outcome.phases = {{"connect", 3.0 + jitter}};
        }
        tick.ms = 17.0 + jitter;
    }
    return tick;
}

// Tick number i of runs of each mode in turn, runLength ticks each; every eighth tick of a run
// fails, the failure classes of the mode taken in turn. Ticks are a second apart from start.
TickRecord mixedTick(long i, int runLength, std::chrono::system_clock::time_point start) {
    const std::vector<ModeMix>& mixes = modeMixes();
    long run = i / runLength;
    const ModeMix& mix = mixes[static_cast<size_t>(run) % mixes.size()];
    int attempt = static_cast<int>(i % runLength) + 1;
    std::optional<FailureClass> failure;
    if (attempt % 8 == 0) {
        long failed = run / static_cast<long>(mixes.size()) * (runLength / 8) + attempt / 8;
        failure = mix.failures[static_cast<size_t>(failed) % mix.failures.size()];
    }
    return tickOf(mix, attempt, failure, start + std::chrono::seconds(i));
}

// Observes a tick as the runner does, a mode start before each run's first tick.
void observe(TickMetrics& metrics, const TickRecord& tick) {
    if (tick.attempt == 1) {
        metrics.modeStarted(tick.mode);
    }
    metrics.observe(tick);
}

// Every failure class in every mode: the most series a scrape can carry.
void observeEveryFailureEverywhere(TickMetrics& metrics) {
    auto now = std::chrono::system_clock::now();
    int attempt = 0;
    for (const ModeMix& mix : modeMixes()) {
        for (int c = 0; c <= static_cast<int>(FailureClass::Other); ++c) {
            metrics.observe(tickOf(mix, ++attempt, static_cast<FailureClass>(c), now));
        }
    }
}

// A figure measured two ways, side by side under the columns' names.
void printRow(const std::string& name, double a, double b, const std::string& unit) {
    std::printf("%-58s %12.3f %12.3f %s\n", name.c_str(), a, b, unit.c_str());
    std::fflush(stdout);
}

void printColumns(const std::string& name, const char* a, const char* b) {
    std::printf("%-58s %12s %12s\n", name.c_str(), a, b);
}

// The metrics of every mode and failure class, as the scrape benches serve them.
std::shared_ptr<TickMetrics> everythingSeen() {
    auto metrics = std::make_shared<TickMetrics>("bench", "10.0.0.5");
    auto start = std::chrono::system_clock::now();
    for (int i = 0; i < 600; ++i) {
        observe(*metrics, mixedTick(i, 200, start));
    }
    observeEveryFailureEverywhere(*metrics);
    return metrics;
}

// One scraper's connection to /metrics; kept alive between scrapes, as Prometheus keeps it,
// unless fresh. With gzip it asks for the compressed body, as Prometheus does, and keeps it
// compressed.
class Scraper {
  public:
    Scraper(const std::string& url, bool gzip, bool fresh)
        : curl_(curl_easy_init(), curl_easy_cleanup) {
        CURL* curl = curl_.get();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
        if (gzip) {
            headers_.reset(curl_slist_append(nullptr, "Accept-Encoding: gzip"));
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
            curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        }
        if (fresh) {
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        }
    }
    // One scrape; true when it was answered 200.
    bool get() {
        body_.clear();
        long status = 0;
        if (curl_easy_perform(curl_.get()) == CURLE_OK) {
            curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
        }
        long opened = 0;
        curl_easy_getinfo(curl_.get(), CURLINFO_NUM_CONNECTS, &opened);
        connections_ += opened;
        return status == 200;
    }
    size_t bodyBytes() const { return body_.size(); }
    long connections() const { return connections_; }

  private:
    static size_t keep(char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr,
                                                                         curl_slist_free_all};
    std::string body_;
    long connections_ = 0;
};

std::unique_ptr<MetricsServer> startServer(const std::shared_ptr<TickMetrics>& metrics,
                                           uint16_t port) {
    std::string error;
    auto server = MetricsServer::start({"127.0.0.1", port}, metrics, error);
    if (!server) {
        throw std::runtime_error("the metrics server did not start: " + error);
    }
    return server;
}

std::string metricsUrl(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/metrics";
}

// A port on loopback that nothing listens on now.
uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void observeCost() {
    TickMetrics metrics("bench", "10.0.0.5");
    const int runLength = 200, batch = 3 * runLength;
    auto start = std::chrono::system_clock::now();
    std::vector<TickRecord> ticks;
    for (int i = 0; i < batch; ++i) {
        ticks.push_back(mixedTick(i, runLength, start));
    }
    auto observeBatch = [&] {
        for (const TickRecord& tick : ticks) {
            observe(metrics, tick);
        }
    };
    observeBatch(); // every series the mix touches exists from here on
    const int batches = 2000;
    std::vector<double> perTick = BenchStats::time(batches, observeBatch);
    for (double& t : perTick) {
        t = t * 1000 / batch;
    }
    BenchStats::print("observe per tick (3 modes, 1 in 8 failed), median of batches",
                      BenchStats::median(perTick), "ns (target < 2000)");
    BenchStats::print("observe per tick, p99 of 2000 batches of 600",
                      BenchStats::percentile(perTick, 0.99), "ns");
    BenchStats::print("observe per tick, worst batch", BenchStats::max(perTick), "ns");
    BenchStats::printLoad();
}

void scrapeCost() {
    auto server = startServer(everythingSeen(), 0);
    std::string url = metricsUrl(server->port());
    int failed = 0;
    auto scrape = [&failed](Scraper& s) { failed += s.get() ? 0 : 1; };
    const int n = 2000;
    for (bool gzip : {false, true}) {
        Scraper kept(url, gzip, false), fresh(url, gzip, true);
        for (int i = 0; i < 10; ++i) { // warms up: the connection, the server's allocations
            scrape(kept);
            scrape(fresh);
        }
        long opened = kept.connections();
        // One scrape after the other, as a scraper asking again at once does; not paired with
        // each other, as a kept-alive scrape that waits would leave the machine idle before
        // every scrape of the other kind.
        std::vector<double> keptTimes = BenchStats::time(n, [&] { scrape(kept); });
        std::vector<double> freshTimes = BenchStats::time(n, [&] { scrape(fresh); });
        std::string kind = gzip ? "scrape /metrics gzip" : "scrape /metrics";
        BenchStats::print(kind + ", kept-alive connection, median", BenchStats::median(keptTimes),
                          "us (target < 1000)");
        BenchStats::print(kind + ", kept-alive connection, p99",
                          BenchStats::percentile(keptTimes, 0.99), "us");
        BenchStats::print(kind + ", new connection each, median", BenchStats::median(freshTimes),
                          "us (target < 1000)");
        BenchStats::print(kind + ", new connection each, p99",
                          BenchStats::percentile(freshTimes, 0.99), "us");
        BenchStats::print(gzip ? "body gzip" : "body (every mode and failure class seen)",
                          static_cast<double>(kept.bodyBytes()), "bytes");
        BenchStats::print("connections the kept-alive scraper opened",
                          static_cast<double>(kept.connections() - opened), "");
    }
    BenchStats::print("failed scrapes", failed, "");
    BenchStats::printLoad();
}

void residentOverADay() {
    auto metrics = std::make_shared<TickMetrics>("bench", "10.0.0.5");
    auto server = startServer(metrics, 0);
    // Prometheus scrapes every 15 s, and the server closes a connection idle for 3 s: every
    // scrape comes on a new connection.
    Scraper scraper(metricsUrl(server->port()), false, true);
    const int runLength = 1200; // the mode changes every 20 minutes
    const int day = 86400, every = 14400;
    auto start = std::chrono::system_clock::now();
    std::vector<long> resident = {ProcessMemory::residentKiB()};
    int failed = 0;
    size_t largest = 0;
    for (int i = 0; i < day;) {
        observe(*metrics, mixedTick(i, runLength, start));
        if (++i % 15 == 0) {
            failed += scraper.get() ? 0 : 1;
            largest = std::max(largest, scraper.bodyBytes());
        }
        if (i % every == 0) {
            resident.push_back(ProcessMemory::residentKiB());
        }
    }
    for (size_t i = 0; i < resident.size(); ++i) {
        std::string name = i == 0 ? std::string("resident at the start of the day")
                                  : "resident after " + std::to_string(i * every) + " ticks";
        BenchStats::print(name, static_cast<double>(resident[i]), "KiB");
    }
    long growth = resident.back() - resident[1];
    BenchStats::print("growth over the last 72000 ticks", static_cast<double>(growth), "KiB");
    std::printf("%-58s %12s\n", "resident memory (flat: the last 72000 ticks added < 64 KiB)",
                growth < 64 ? "flat" : "not flat");
    BenchStats::print("scrapes (every 15 ticks)", day / 15, "");
    BenchStats::print("failed scrapes", failed, "");
    BenchStats::print("largest body", static_cast<double>(largest), "bytes");
    BenchStats::printLoad();
}

// Scrapes on a new connection each, as Prometheus scraping every 15 s makes them, given up
// after 2 s, while other local clients load the server, beside as many in quiet spells, taken
// in turns. Both ends of every connection are this process's files.
void scrapesUnderLoad() {
    if (!allowOpenFiles(3 * MetricsServer::connectionLimit)) {
        throw std::runtime_error("this process may not open enough files for the loads");
    }
    auto server = startServer(everythingSeen(), 0);
    uint16_t port = server->port();
    const int rounds = 3, perSpell = 100;
    auto spell = [&](std::vector<double>& times, int& failed) {
        for (int i = 0; i < perSpell; ++i) {
            HttpAnswer answer = httpGet("127.0.0.1", port, "/metrics", 2s);
            failed += answer.status == 200 ? 0 : 1;
            times.push_back(static_cast<double>(answer.took.count()) / 1000);
        }
    };
    // The load's connections, all taken by the server; after the load, all let go.
    auto held = [](size_t files) {
        if (!waitUntil(10s, [&] { return openFiles(getpid()) >= files; })) {
            throw std::runtime_error("the server did not take the load's connections");
        }
    };
    auto released = [](size_t files) {
        if (!waitUntil(10s, [&] { return openFiles(getpid()) <= files; })) {
            throw std::runtime_error("the server kept the load's connections");
        }
    };
    const size_t limit = MetricsServer::connectionLimit;
    const std::vector<std::pair<ClientLoad::Kind, size_t>> loads = {
        {ClientLoad::Kind::HalfSent, 100},
        {ClientLoad::Kind::KeepAlive, 4},
        {ClientLoad::Kind::Idle, 3000},
        {ClientLoad::Kind::Trickle, 5000}};
    size_t files = openFiles(getpid());
    printColumns("scrape /metrics, new connection each, 3 x 100", "quiet", "loaded");
    for (const auto& [kind, clients] : loads) {
        std::vector<double> quiet, loaded;
        int quietFailed = 0, loadedFailed = 0;
        // The heap keeps what a load took: resident before the first and at the most loaded.
        long residentQuiet = ProcessMemory::residentKiB(), residentLoaded = 0;
        for (int round = 0; round < rounds; ++round) {
            spell(quiet, quietFailed);
            released(files);
            {
                // Beyond the server's limit, its places are all taken and the rest wait.
                ClientLoad load(kind, port, clients);
                held(files + clients + std::min(clients, limit));
                spell(loaded, loadedFailed);
                residentLoaded = std::max(residentLoaded, ProcessMemory::residentKiB());
            }
            released(files);
        }
        std::string name = ClientLoad::describe(kind, clients);
        printRow(name + ": median", BenchStats::median(quiet), BenchStats::median(loaded),
                 "ms (target < 1000)");
        printRow(name + ": worst", BenchStats::max(quiet), BenchStats::max(loaded), "ms");
        printRow(name + ": failed scrapes", quietFailed, loadedFailed, "");
        printRow(name + ": resident", static_cast<double>(residentQuiet),
                 static_cast<double>(residentLoaded), "KiB");
    }
    // As many slow clients as the server takes: each further connection takes the place of
    // the one whose exchange began first, and a scrape among them is answered.
    ClientLoad crowd(ClientLoad::Kind::HalfSent, port, limit);
    held(files + 2 * limit);
    BenchStats::print("resident with " + ClientLoad::describe(ClientLoad::Kind::HalfSent, limit) +
                          " held",
                      static_cast<double>(ProcessMemory::residentKiB()), "KiB");
    int failed = 0;
    std::vector<double> answered = BenchStats::time(
        100, [&] { failed += httpGet("127.0.0.1", port, "/metrics", 2s).status == 200 ? 0 : 1; });
    BenchStats::print("a scrape beyond them: answered after, median",
                      BenchStats::median(answered) / 1000, "ms (target < 1000)");
    BenchStats::print("a scrape beyond them: answered after, worst of 100",
                      BenchStats::max(answered) / 1000, "ms");
    BenchStats::print("scrapes beyond them not answered", failed, "");
    BenchStats::print("connections the server holds (both ends here)",
                      static_cast<double>(openFiles(getpid()) - files - limit), "");
    BenchStats::printLoad();
}

// Milliseconds since the epoch of an RFC 3339 UTC time with milliseconds.
double epochMs(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
        throw std::runtime_error("not a record time: " + text);
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) * 1000 + ms;
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The real program's ticks, read from its standard output as they come: each tick's attempt
// and start.
class TickReader {
  public:
    explicit TickReader(int fd) : fd_(fd), thread_([this] { read(); }) {}
    // The program must be gone first: its end is what ends the reading.
    ~TickReader() {
        thread_.join();
        close(fd_);
    }
    std::vector<std::pair<int, double>> ticks() {
        std::lock_guard lock(mutex_);
        return ticks_;
    }

  private:
    void read() {
        std::string buffer;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd_, chunk, sizeof chunk)) > 0;) {
            buffer.append(chunk, static_cast<size_t>(n));
            for (size_t newline; (newline = buffer.find('\n')) != std::string::npos;) {
                auto line = nlohmann::json::parse(buffer.substr(0, newline));
                buffer.erase(0, newline + 1);
                std::lock_guard lock(mutex_);
                ticks_.emplace_back(line.at("attempt").get<int>(),
                                    epochMs(line.at("time").get<std::string>()));
            }
        }
    }
    int fd_;
    std::mutex mutex_;
    std::vector<std::pair<int, double>> ticks_;
    std::thread thread_;
};

// The timer's one-second schedule as the record times show it: a tick's delay is how much later
// than its slot it started.
struct Schedule {
    double offset = 0;    // slot 0, in ms since the epoch
    double period = 1000; // the timer's second on the record clock, in ms
    double slot(int attempt) const { return offset + attempt * period; }
};

// The period by least squares over every tick, as the record clock and the timer's monotonic
// clock may run at slightly different rates; the slots placed by the earliest tick against it.
Schedule scheduleOf(const std::vector<std::pair<int, double>>& ticks) {
    double n = static_cast<double>(ticks.size()), meanAttempt = 0, meanMs = 0;
    for (const auto& [attempt, ms] : ticks) {
        meanAttempt += attempt / n;
        meanMs += ms / n;
    }
    double covariance = 0, variance = 0;
    for (const auto& [attempt, ms] : ticks) {
        covariance += (attempt - meanAttempt) * (ms - meanMs);
        variance += (attempt - meanAttempt) * (attempt - meanAttempt);
    }
    Schedule schedule;
    schedule.period = covariance / variance;
    schedule.offset = ticks.front().second - ticks.front().first * schedule.period;
    for (const auto& [attempt, ms] : ticks) {
        schedule.offset = std::min(schedule.offset, ms - attempt * schedule.period);
    }
    return schedule;
}

// The CPU time a process has used so far, user and system, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, close with ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
    // utime and stime are the 14th and 15th fields; field[0] here is the 3rd.
    return (std::stod(field.at(11)) + std::stod(field.at(12))) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Scrapes url every period until end; a scrape that comes late does not bring the next ones
// forward, so the rate never exceeds one per period.
void hammer(const std::string& url, Clock::time_point end, Clock::duration period,
            std::atomic<long>& sent, std::atomic<long>& served) {
    // A new connection each: a kept-alive one waits out the client's delayed
    // acknowledgement on every scrape here, and a few of them could not ask 1,000 a second.
    Scraper scraper(url, false, true);
    for (auto next = Clock::now(); next < end; next += period) {
        std::this_thread::sleep_until(next);
        ++sent;
        served += scraper.get() ? 1 : 0;
        next = std::max(next, Clock::now() - period);
    }
}

void ticksWhileScraped() {
    uint16_t port = freePort();
    std::string url = metricsUrl(port);
    auto state = std::filesystem::temp_directory_path() /
                 ("netcheck-metrics-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(state);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    auto netcheck = std::make_unique<Process>(
        std::vector<std::string>{NETCHECK_BINARY, "--headless", "--mode", "reachability",
                                 "--format", "json", "--metrics-listen",
                                 "127.0.0.1:" + std::to_string(port)},
        std::vector<std::string>{"XDG_STATE_HOME=" + state.string()}, (state / "log").string(), -1,
        fds[1]);
    close(fds[1]);
    auto reader = std::make_unique<TickReader>(fds[0]);
    if (!waitUntil(10s, [&] { return reader->ticks().size() >= 3; })) {
        throw std::runtime_error("netcheck gave no ticks; its log: " + (state / "log").string());
    }
    const int cycles = 6, connections = 3;
    const auto spell = 5s;
    const auto period = std::chrono::duration_cast<Clock::duration>(1ms * connections);
    std::vector<std::pair<double, double>> hammered; // from, to: ms since the epoch
    std::atomic<long> sent = 0, served = 0;
    double quietCpu = 0, busyCpu = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        double cpu = cpuSeconds(netcheck->pid());
        std::this_thread::sleep_for(spell); // quiet
        quietCpu += cpuSeconds(netcheck->pid()) - cpu;
        cpu = cpuSeconds(netcheck->pid());
        double from = nowMs();
        auto end = Clock::now() + spell;
        std::vector<std::thread> scrapers;
        for (int c = 0; c < connections; ++c) {
            scrapers.emplace_back(hammer, url, end, period, std::ref(sent), std::ref(served));
        }
        for (std::thread& t : scrapers) {
            t.join();
        }
        hammered.emplace_back(from, nowMs());
        busyCpu += cpuSeconds(netcheck->pid()) - cpu;
    }
    double last = nowMs();
    netcheck.reset();
    std::vector<std::pair<int, double>> ticks = reader->ticks();
    reader.reset();
    std::filesystem::remove_all(state);

    Schedule schedule = scheduleOf(ticks);
    double firstQuiet = hammered.front().first - std::chrono::milliseconds(spell).count();
    std::vector<double> quiet, busy;
    for (const auto& [attempt, ms] : ticks) {
        double slot = schedule.slot(attempt);
        if (slot < firstQuiet || slot >= last) {
            continue;
        }
        bool underFire = std::any_of(hammered.begin(), hammered.end(), [slot](const auto& h) {
            return slot >= h.first && slot < h.second;
        });
        (underFire ? busy : quiet).push_back(ms - slot);
    }
    double seconds = 0;
    for (const auto& [from, to] : hammered) {
        seconds += (to - from) / 1000;
    }
    printColumns("real netcheck, reachability ticks, 5 s spells", "quiet", "scraped");
    printRow("ticks", static_cast<double>(quiet.size()), static_cast<double>(busy.size()), "");
    printRow("tick start delay, median", BenchStats::median(quiet), BenchStats::median(busy), "ms");
    printRow("tick start delay, p99", BenchStats::percentile(quiet, 0.99),
             BenchStats::percentile(busy, 0.99), "ms");
    printRow("tick start delay, max (target < 5)", BenchStats::max(quiet), BenchStats::max(busy),
             "ms (record times: 1 ms steps)");
    printRow("netcheck CPU time, user + system", quietCpu, busyCpu, "s");
    BenchStats::print("the timer's second on the record clock", schedule.period, "ms");
    BenchStats::print("time under scrapes", seconds, "s");
    BenchStats::print("scrapes asked for (1000 a second, 3 clients)",
                      static_cast<double>(sent.load()), "");
    BenchStats::print("scrapes served (200)", static_cast<double>(served.load()), "");
    BenchStats::print("scrapes served a second", static_cast<double>(served.load()) / seconds, "");
    BenchStats::printLoad();
}

} // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchStats::printLoad();
    observeCost();
    scrapeCost();
    residentOverADay();
    scrapesUnderLoad();
    ticksWhileScraped();
    curl_global_cleanup();
    return 0;
}
