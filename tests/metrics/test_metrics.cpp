// The ticks as Prometheus metrics, read by a real Prometheus (Debian's) in the test's own
// network namespace: a scripted run of the runner scraped and compared with its record file;
// the real netcheck headless behind a Prometheus agent that forwards by remote write to a
// central Prometheus which goes away for a minute; scrapes during a stalled database tick;
// addresses the server cannot have; requests that must change nothing; scrapes while other
// local clients load the server, and connections beyond its limit; the window and the terminal
// alike.
#include "AlertmanagerServer.h"
#include "ClientLoad.h"
#include "HttpGet.h"
#include "ManualTimerScheduler.h"
#include "NetcheckProcess.h"
#include "ProbeScript.h"
#include "PrometheusServer.h"
#include "RecordingView.h"
#include "StateHome.h"
#include "TemporaryFolder.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "WebhookReceiver.h"
#include "XServer.h"
#include "app/ViewController.h"
#include "metrics/MetricsServer.h"
#include "metrics/TickMetrics.h"
#include "records/RecordFile.h"
#include "records/RecordLine.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

const std::string host = NETCHECK_TEST_HOST;
constexpr uint16_t metricsPort = MetricsServer::defaultPort;
constexpr uint16_t centralPort = 9090;
constexpr uint16_t agentPort = 9095;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A record line's time, in seconds since the epoch.
double recordTime(const json& record) {
    auto time = RecordLine::timeNamed(record["time"].get<std::string>());
    EXPECT_TRUE(time) << record["time"];
    return time ? std::chrono::duration<double>(time->time_since_epoch()).count() : 0;
}

std::vector<json> parsed(const std::vector<std::string>& lines) {
    std::vector<json> records;
    for (const std::string& line : lines) {
        records.push_back(json::parse(line));
    }
    return records;
}

// A series of a query's answer by its own labels, the scraper's (job, instance, device) aside:
// "mode=http,result=ok".
std::string seriesKey(const json& metric) {
    std::string key;
    for (const auto& [name, value] : metric.items()) {
        if (name == "__name__" || name == "job" || name == "instance" || name == "device") {
            continue;
        }
        key += (key.empty() ? "" : ",") + name + "=" + value.get<std::string>();
    }
    return key;
}

// Every series of an instant query, by its key.
std::map<std::string, double> seriesOf(PrometheusServer& prometheus, const std::string& promql,
                                       double time) {
    std::map<std::string, double> values;
    json data = prometheus.query(promql, time);
    if (data.is_null()) {
        ADD_FAILURE() << "query failed: " << promql << "\n" << prometheus.log();
        return values;
    }
    for (const json& series : data["result"]) {
        values[seriesKey(series["metric"])] = std::stod(series["value"][1].get<std::string>());
    }
    return values;
}

std::string bucketLabel(double bound) {
    std::ostringstream text;
    text << bound;
    return text.str();
}

// What the metrics must say after the ticks of these records, the last run being the last
// record's, by family and series key.
std::map<std::string, std::map<std::string, double>> expectedFrom(const std::vector<json>& records,
                                                                  const std::string& version) {
    std::map<std::string, std::map<std::string, double>> expected;
    const std::vector<std::string> modes = {"http", "reachability", "select"};
    for (const std::string& mode : modes) {
        expected["netcheck_ticks_total"]["mode=" + mode + ",result=ok"] = 0;
        expected["netcheck_ticks_total"]["mode=" + mode + ",result=failed"] = 0;
        expected["netcheck_tick_duration_seconds_count"]["mode=" + mode] = 0;
        for (double bound : TickMetrics::durationBuckets()) {
            expected["netcheck_tick_duration_seconds_bucket"]
                    ["le=" + bucketLabel(bound) + ",mode=" + mode] = 0;
        }
        expected["netcheck_tick_duration_seconds_bucket"]["le=+Inf,mode=" + mode] = 0;
        expected["netcheck_active_mode"]["mode=" + mode] = records.back()["mode"] == mode ? 1 : 0;
    }
    std::map<std::string, json> last;
    std::optional<json> lastRoute;
    for (const json& r : records) {
        std::string mode = r["mode"];
        bool ok = r["ok"];
        expected["netcheck_ticks_total"]["mode=" + mode + ",result=" + (ok ? "ok" : "failed")] += 1;
        if (!r["failure"].is_null()) {
            expected["netcheck_failures_total"]
                    ["failure=" + r["failure"].get<std::string>() + ",mode=" + mode] += 1;
        }
        double seconds = r["ms"].get<double>() / 1000;
        expected["netcheck_tick_duration_seconds_count"]["mode=" + mode] += 1;
        for (double bound : TickMetrics::durationBuckets()) {
            if (seconds <= bound) {
                expected["netcheck_tick_duration_seconds_bucket"]
                        ["le=" + bucketLabel(bound) + ",mode=" + mode] += 1;
            }
        }
        expected["netcheck_tick_duration_seconds_bucket"]["le=+Inf,mode=" + mode] += 1;
        last[mode] = r;
        if (mode == "reachability") {
            lastRoute = r;
        }
    }
    for (const auto& [mode, r] : last) {
        expected["netcheck_probe_success"]["mode=" + mode] = r["ok"].get<bool>() ? 1 : 0;
        expected["netcheck_last_tick_timestamp_seconds"]["mode=" + mode] = recordTime(r);
        for (const auto& [phase, ms] : r["phases"].items()) {
            expected["netcheck_last_phase_duration_seconds"]["mode=" + mode + ",phase=" + phase] =
                ms.get<double>() / 1000;
        }
    }
    // Only the run going on has a score, from its fifth tick.
    if (!records.back()["score"].is_null()) {
        expected["netcheck_score"]["mode=" + records.back()["mode"].get<std::string>()] =
            records.back()["score"];
    }
    if (lastRoute && !(*lastRoute)["interface"].is_null()) {
        expected["netcheck_route_info"]
                ["interface=" + (*lastRoute)["interface"].get<std::string>() +
                 ",source=" + (*lastRoute)["source"].get<std::string>()] = 1;
    }
    expected["netcheck_build_info"]["test_host=" + host + ",version=" + version] = 1;
    return expected;
}

// The record file's times and phases are rounded to the millisecond or so; the rest is exact.
void expectFamilyEquals(PrometheusServer& prometheus, const std::string& family,
                        const std::map<std::string, double>& expected, double time) {
    SCOPED_TRACE(family);
    std::map<std::string, double> actual = seriesOf(prometheus, family, time);
    double tolerance = family == "netcheck_last_tick_timestamp_seconds"   ? 0.0015
                       : family == "netcheck_last_phase_duration_seconds" ? 0.000002
                                                                          : 0;
    for (const auto& [key, value] : expected) {
        auto found = actual.find(key);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing series " << key;
        } else {
            EXPECT_NEAR(found->second, value, tolerance) << key;
        }
    }
    for (const auto& [key, value] : actual) {
        EXPECT_TRUE(expected.count(key)) << "unexpected series " << key << " = " << value;
    }
}

std::string scrapeConfig(const std::string& interval) {
    return "global:\n  scrape_interval: " + interval +
           "\nscrape_configs:\n  - job_name: netcheck\n    static_configs:\n"
           "      - targets: [\"127.0.0.1:" +
           std::to_string(metricsPort) + "\"]\n";
}

ProbeOutcome failedWith(FailureClass failure, const std::string& detail,
                        std::vector<std::pair<std::string, double>> phases) {
    ProbeOutcome outcome = ProbeOutcome::failed(failure, detail);
    outcome.phases = std::move(phases);
    return outcome;
}

ProbeOutcome okWith(std::vector<std::pair<std::string, double>> phases) {
    ProbeOutcome outcome = ProbeOutcome::success();
    outcome.phases = std::move(phases);
    return outcome;
}

ProbeOutcome routed(ProbeOutcome outcome, const std::string& interface, const std::string& source) {
    outcome.interface = interface;
    outcome.source = source;
    return outcome;
}

// The real program, as built.
class Netcheck : public NetcheckProcess {
  public:
    explicit Netcheck(const std::vector<std::string>& args)
        : NetcheckProcess(NETCHECK_BINARY, args) {}
};

// The ticks' starts are a second apart, give or take 150 ms.
void expectASecondApart(const std::vector<json>& ticks) {
    for (size_t i = 1; i < ticks.size(); ++i) {
        double gap = recordTime(ticks[i]) - recordTime(ticks[i - 1]);
        EXPECT_NEAR(gap, 1.0, 0.15) << "between ticks " << i << " and " << i + 1;
    }
}

// A scrape and the record file agree on mode's ticks, taken at a moment no tick ended: the
// counters by result and the duration histogram's count.
void expectCountersEqualRecords(Netcheck& device, const std::string& mode) {
    std::string body;
    std::string expected;
    EXPECT_TRUE(waitUntil(5s,
                          [&] {
                              size_t before = device.records().size();
                              body = httpGet("127.0.0.1", metricsPort, "/metrics").body;
                              std::vector<json> records = parsed(device.records());
                              if (records.size() != before) {
                                  return false;
                              }
                              size_t ok =
                                  std::count_if(records.begin(), records.end(),
                                                [](const json& r) { return r["ok"].get<bool>(); });
                              expected =
                                  "netcheck_ticks_total{mode=\"" + mode + "\",result=\"ok\"} " +
                                  std::to_string(ok) + "\nnetcheck_ticks_total{mode=\"" + mode +
                                  "\",result=\"failed\"} " + std::to_string(records.size() - ok) +
                                  "\n" + "netcheck_tick_duration_seconds_count{mode=\"" + mode +
                                  "\"} " + std::to_string(records.size()) + "\n";
                              std::istringstream expectedLines(expected);
                              for (std::string line; std::getline(expectedLines, line);) {
                                  if (body.find(line + "\n") == std::string::npos) {
                                      return false;
                                  }
                              }
                              return true;
                          }))
        << "expected\n"
        << expected << "in\n"
        << body;
}

} // namespace

// Runs of each mode, ok and failed ticks of many classes, one mode run twice: a real
// Prometheus's scrape holds exactly what the record file says of the same ticks, and no
// failure detail ever shows in the metrics.
TEST(Metrics, ScrapedByPrometheusTheyEqualTheRecords) {
    StateHome state;
    auto timers = std::make_shared<ManualTimerScheduler>();
    ProbeScript probes;
    auto runner = std::make_shared<ViewController>("ViewController", timers, probes.table());
    runner->setView(std::make_shared<RecordingView>());
    runner->setRecordFile(StateHome::file());
    auto metrics = std::make_shared<TickMetrics>("9.8.7", host);
    runner->setMetrics(metrics);
    std::string error;
    auto server = MetricsServer::start({"127.0.0.1", metricsPort}, metrics, error);
    ASSERT_TRUE(server) << error;

    PrometheusServer prometheus(PrometheusServer::Role::Server, scrapeConfig("1s"), centralPort);
    ASSERT_TRUE(prometheus.start()) << prometheus.log();

    const std::vector<std::pair<std::string, double>> http = {
        {"dns", 0.01}, {"connect", 0.2}, {"request", 0.3}, {"first_byte", 2.5}, {"body", 0.1}};
    const std::vector<std::pair<std::string, double>> select = {
        {"connect", 4.25}, {"query", 0.75}, {"close", 0.05}};
    const std::vector<std::pair<std::string, double>> route = {{"route", 0.125}};
    struct Run {
        int32_t mode;
        std::vector<ProbeOutcome> outcomes;
    };
    const std::vector<Run> runs = {
        {ViewController::TestModeHttpGet,
         {okWith(http), failedWith(FailureClass::HttpStatus, "DETAIL-503", http),
          failedWith(FailureClass::Timeout, "DETAIL-timeout", {{"dns", 0.01}, {"connect", 1000}}),
          okWith(http), failedWith(FailureClass::Refused, "DETAIL-refused", {{"dns", 0.02}}),
          okWith(http)}},
        {ViewController::TestModeReachability,
         {routed(okWith(route), "lo", "127.0.0.1"),
          failedWith(FailureClass::NoRoute, "DETAIL-no-route", route),
          routed(okWith(route), "eth9", "10.1.2.3")}},
        {ViewController::TestModeHttpGet, {okWith(http), okWith(http)}},
        {ViewController::TestModeSelect,
         {okWith(select), failedWith(FailureClass::Auth, "DETAIL \"password\" rejected", select),
          failedWith(FailureClass::Protocol, "DETAIL-protocol\nHTTP/1.1 200 OK", {{"connect", 1}}),
          okWith(select), okWith(select), okWith(select),
          failedWith(FailureClass::Query, "DETAIL-query", select)}},
    };
    std::vector<std::string> classes; // each tick's, "" when ok
    for (const Run& run : runs) {
        runner->startTimerForTestMode(run.mode);
        probes.outcomes.assign(run.outcomes.begin(), run.outcomes.end());
        for (const ProbeOutcome& outcome : run.outcomes) {
            timers->fire();
            classes.emplace_back(outcome.failure ? failureClassName(*outcome.failure) : "");
        }
    }
    std::vector<json> records = parsed(state.lines());
    ASSERT_EQ(records.size(), classes.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["failure"].is_null() ? "" : records[i]["failure"], classes[i]);
    }
    EXPECT_FALSE(records.back()["phases"].empty());

    // A scrape begun after the last tick.
    double done = now();
    ASSERT_TRUE(waitUntil(20s, [&] {
        auto scraped = prometheus.value("timestamp(netcheck_build_info)");
        return scraped && *scraped > done;
    })) << prometheus.log();
    double at = now();
    for (const auto& [family, series] : expectedFrom(records, "9.8.7")) {
        expectFamilyEquals(prometheus, family, series, at);
    }
    auto sum = prometheus.value("sum(netcheck_tick_duration_seconds_sum)", at);
    double ms = 0;
    for (const json& r : records) {
        ms += r["ms"].get<double>();
    }
    ASSERT_TRUE(sum);
    EXPECT_NEAR(*sum, ms / 1000, 0.0001);

    HttpAnswer scrape = httpGet("127.0.0.1", metricsPort, "/metrics");
    EXPECT_EQ(scrape.status, 200);
    EXPECT_EQ(scrape.body.find("DETAIL"), std::string::npos) << scrape.body;
    // The next steps are netcheck's own words, as the records have them (the auth class's names
    // the password variable); nothing else speaks of a password.
    std::set<std::string> nextSteps;
    for (const json& r : records) {
        if (!r["next"].is_null()) {
            nextSteps.insert(r["next"].get<std::string>());
        }
    }
    std::istringstream lines(scrape.body);
    size_t infos = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("netcheck_next_step_info{")) {
            ++infos;
            size_t at = line.find("next_step=\"") + 11;
            std::string next = line.substr(at, line.find("\"}", at) - at);
            EXPECT_TRUE(nextSteps.count(next)) << next;
        } else {
            EXPECT_EQ(line.find("password"), std::string::npos) << line;
        }
    }
    EXPECT_GT(infos, 0u);
}

// netcheck on the device, a Prometheus agent beside it that forwards by remote write, and a
// central Prometheus that is away for a minute: once the agent has caught up, the centre holds
// every scrape of that minute, and its counters agree with the device's records throughout.
TEST(Metrics, TheCentreGetsEveryScrapeOfAnOutageFromTheAgent) {
    TestHttpServer http(host, 80);
    http.setStatus(200);
    Netcheck device({"--headless", "--mode", "http", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});

    PrometheusServer central(PrometheusServer::Role::Server, "global:\n  scrape_interval: 1m\n",
                             centralPort);
    ASSERT_TRUE(central.start()) << central.log();
    // The agent runs on the configuration the package ships, aimed at the test's ports.
    std::ifstream example(std::string(NETCHECK_SOURCE_DIR) +
                          "/packaging/examples/prometheus-agent.yml");
    std::stringstream text;
    text << example.rdbuf();
    std::string config = text.str();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"scrape_interval: 15s", "scrape_interval: 1s"},
             {"- targets: [\"127.0.0.1:9633\"]",
              "- targets: [\"127.0.0.1:" + std::to_string(metricsPort) + "\"]"},
             {"url: https://central.example.net/api/v1/write",
              "url: http://127.0.0.1:" + std::to_string(centralPort) + "/api/v1/write"},
             {"device: \"device-0001\"", "device: \"test-device\""},
             // Retried sooner than a fleet's agent would, so the test does not wait out its
             // backoff.
             {"max_backoff: 1m", "max_backoff: 2s"}}) {
        size_t at = config.find(from);
        ASSERT_NE(at, std::string::npos) << "the example has no " << from;
        config.replace(at, from.size(), to);
    }
    PrometheusServer agent(PrometheusServer::Role::Agent, config, agentPort);
    ASSERT_TRUE(agent.start()) << agent.log();

    const std::string ok =
        "netcheck_ticks_total{device=\"test-device\",mode=\"http\",result=\"ok\"}";
    const std::string failed =
        "netcheck_ticks_total{device=\"test-device\",mode=\"http\",result=\"failed\"}";
    EXPECT_TRUE(waitUntil(
        30s, [&] { return central.value(ok) > 0; }, 200ms))
        << central.log() << agent.log();
    EXPECT_TRUE(waitUntil(10s, [&] {
        return central.value("netcheck_probe_success{device=\"test-device\",mode=\"http\"}") == 1;
    }));
    // Some failed ticks among the ok ones.
    http.setStatus(503);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(device.line());
    }
    EXPECT_TRUE(waitUntil(
        10s,
        [&] {
            return central.value("netcheck_probe_success{device=\"test-device\",mode=\"http\"}") ==
                   0;
        },
        200ms));
    http.setStatus(200);

    // The centre goes away for a minute of the device's ticks.
    central.stop();
    double outageStart = now();
    double lastTick = 0;
    while (lastTick < outageStart + 60) {
        auto line = device.line();
        if (!line) {
            ADD_FAILURE() << "the device stopped ticking\n" << device.log();
            break;
        }
        lastTick = recordTime(json::parse(*line));
    }
    double outageEnd = now();
    ASSERT_TRUE(central.start()) << central.log();

    // Caught up: samples from after the restart have arrived for every series we count.
    const std::string scrapes = "exposer_scrapes_total{device=\"test-device\"}";
    for (const std::string& series : {ok, failed, scrapes}) {
        EXPECT_TRUE(waitUntil(
            60s,
            [&] {
                auto latest = central.value("timestamp(" + series + ")");
                return latest && *latest > outageEnd + 2;
            },
            250ms))
            << series << "\n"
            << agent.log();
    }

    // No gap: the minute of the outage holds as many samples as scrapes were made in it.
    double windowEnd = outageEnd - 2;
    int window = static_cast<int>(windowEnd - outageStart) - 3;
    ASSERT_GE(window, 50);
    std::string range = "[" + std::to_string(window) + "s]";
    auto samples = central.value("count_over_time(" + ok + range + ")", windowEnd);
    auto scrapesMade = central.value("max_over_time(" + scrapes + range + ") - min_over_time(" +
                                         scrapes + range + ") + 1",
                                     windowEnd);
    ASSERT_TRUE(samples && scrapesMade);
    EXPECT_EQ(*samples, *scrapesMade);
    EXPECT_GE(*samples, window - 2) << "about a scrape a second";
    // What the centre answers, for a reader of the test's output.
    for (const std::string& promql :
         {"count_over_time(" + ok + range + ")", "max_over_time(" + scrapes + range + ")",
          "min_over_time(" + scrapes + range + ")"}) {
        std::cout << "at the outage's end, " << promql << " = "
                  << central.query(promql, windowEnd)["result"].dump() << "\n";
    }
    std::cout << "now, netcheck_ticks_total{device=\"test-device\"} = "
              << central.query("netcheck_ticks_total{device=\"test-device\"}")["result"].dump()
              << "\n";

    // Every sample the centre holds agrees with the device's records at its time; a tick that
    // ended within a few milliseconds of a scrape may fall on either side of it.
    device.closeOutput();
    kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.exitStatus(), 0);
    std::vector<json> records = parsed(device.records());
    for (const auto& [series, result] : {std::pair{ok, true}, std::pair{failed, false}}) {
        SCOPED_TRACE(series);
        json data = central.query(series + "[10m]");
        ASSERT_FALSE(data.is_null());
        ASSERT_EQ(data["result"].size(), 1u);
        size_t checked = 0;
        for (const json& sample : data["result"][0]["values"]) {
            double t = sample[0].get<double>();
            double value = std::stod(sample[1].get<std::string>());
            size_t surely = 0;
            size_t perhaps = 0;
            for (const json& r : records) {
                if (r["ok"] != result) {
                    continue;
                }
                double start = recordTime(r);
                double end = start + r["ms"].get<double>() / 1000;
                surely += end < t - 0.02 ? 1 : 0;
                perhaps += start < t + 0.05 ? 1 : 0;
            }
            EXPECT_GE(value, surely) << "at " << std::fixed << t;
            EXPECT_LE(value, perhaps) << "at " << std::fixed << t;
            ++checked;
        }
        EXPECT_GE(checked, 60u);
    }
    EXPECT_GE(std::count_if(records.begin(), records.end(), [](const json& r) { return !r["ok"]; }),
              3);
}

// The example configuration file at packaging/examples/NAME, each from text replaced by its to
// text, each of which must stand in it.
std::string exampleWith(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::ifstream example(std::string(NETCHECK_SOURCE_DIR) + "/packaging/examples/" + name);
    std::stringstream text;
    text << example.rdbuf();
    std::string config = text.str();
    for (const auto& [from, to] : replacements) {
        size_t at = config.find(from);
        EXPECT_NE(at, std::string::npos) << name << " has no " << from;
        if (at != std::string::npos) {
            config.replace(at, from.size(), to);
        }
    }
    return config;
}

// The whole path from a device to a person, on the package's own examples with only their
// addresses and intervals shortened: netcheck, the agent beside it, the central Prometheus with
// the alert rules, Alertmanager, and a webhook the test runs. A three-minute outage of the
// device's probe, during which its loss and score go bad too, pages once, with the failure
// class and netcheck's own next step, and its end once more.
TEST(Metrics, OneOutagePagesOnceAndItsEndOnce) {
    constexpr uint16_t alertmanagerPort = 9093;
    constexpr uint16_t webhookPort = 9099;
    TestHttpServer http(host, 80);
    http.setStatus(200);
    Netcheck device({"--headless", "--mode", "http", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});

    WebhookReceiver desk("127.0.0.1", webhookPort);
    AlertmanagerServer alertmanager(
        exampleWith("alertmanager.yml", {{"group_wait: 30s", "group_wait: 2s"},
                                         {"group_interval: 5m", "group_interval: 5s"}}),
        alertmanagerPort);
    ASSERT_TRUE(alertmanager.start()) << alertmanager.log();

    TemporaryFolder rules;
    std::ofstream(rules.path() / "netcheck-alerts.yml")
        << exampleWith("netcheck-alerts.yml", {{"interval: 15s", "interval: 1s"}});
    PrometheusServer central(
        PrometheusServer::Role::Server,
        exampleWith("prometheus-central.yml",
                    {{"evaluation_interval: 15s", "evaluation_interval: 1s"},
                     {"/etc/prometheus/netcheck-alerts.yml",
                      (rules.path() / "netcheck-alerts.yml").string()},
                     {"127.0.0.1:9093", "127.0.0.1:" + std::to_string(alertmanagerPort)}}),
        centralPort);
    ASSERT_TRUE(central.start()) << central.log();
    PrometheusServer agent(
        PrometheusServer::Role::Agent,
        exampleWith("prometheus-agent.yml",
                    {{"scrape_interval: 15s", "scrape_interval: 1s"},
                     {"- targets: [\"127.0.0.1:9633\"]",
                      "- targets: [\"127.0.0.1:" + std::to_string(metricsPort) + "\"]"},
                     {"url: https://central.example.net/api/v1/write",
                      "url: http://127.0.0.1:" + std::to_string(centralPort) + "/api/v1/write"},
                     {"device: \"device-0001\"", "device: \"test-device\""},
                     {"max_backoff: 1m", "max_backoff: 2s"}}),
        agentPort);
    ASSERT_TRUE(agent.start()) << agent.log();
    const std::string success = "netcheck_probe_success{device=\"test-device\",mode=\"http\"}";
    ASSERT_TRUE(waitUntil(
        60s, [&] { return central.value(success) == 1; }, 250ms))
        << central.log() << agent.log();

    // Three minutes of failed ticks: the probe fails, ticks are lost, the score falls to 0.
    http.setStatus(503);
    auto outageStart = std::chrono::steady_clock::now();
    auto notifications = [&] {
        std::vector<json> parsed;
        for (const std::string& body : desk.bodies()) {
            parsed.push_back(json::parse(body, nullptr, false));
        }
        return parsed;
    };
    ASSERT_TRUE(waitUntil(
        150s, [&] { return !desk.bodies().empty(); }, 250ms))
        << central.log() << alertmanager.log();
    auto paged = std::chrono::steady_clock::now() - outageStart;
    std::cout << "paged " << std::chrono::duration<double>(paged).count() << " s into the outage\n";
    EXPECT_TRUE(waitUntil(180s, [&] {
        return std::chrono::steady_clock::now() - outageStart >= 180s || desk.bodies().size() > 1;
    }));
    EXPECT_EQ(desk.bodies().size(), 1u) << "paged again during the outage";
    // What paged three times before: the score at 0, the loss far above 5%.
    EXPECT_EQ(central.value("netcheck_score{device=\"test-device\",mode=\"http\"}"), 0);
    auto loss = central.value(
        "sum(increase(netcheck_ticks_total{device=\"test-device\",result=\"failed\"}[10m])) / "
        "sum(increase(netcheck_ticks_total{device=\"test-device\"}[10m]))");
    EXPECT_GT(loss.value_or(0), 0.05);

    // Back: one notification more, that it is resolved; then nothing.
    http.setStatus(200);
    EXPECT_TRUE(waitUntil(
        90s, [&] { return desk.bodies().size() >= 2; }, 250ms))
        << central.log() << alertmanager.log();
    EXPECT_FALSE(waitUntil(
        30s, [&] { return desk.bodies().size() > 2; }, 500ms))
        << desk.bodies().back();

    auto sent = notifications();
    ASSERT_EQ(sent.size(), 2u);
    for (const json& notification : sent) {
        std::cout << "the desk was sent: " << notification.dump() << "\n";
        ASSERT_FALSE(notification.is_discarded());
        EXPECT_EQ(notification["groupLabels"], (json{{"device", "test-device"}}));
        ASSERT_EQ(notification["alerts"].size(), 1u) << notification.dump(2);
        const json& alert = notification["alerts"][0];
        EXPECT_EQ(alert["labels"]["alertname"], "NetcheckProbeFailing");
        EXPECT_EQ(alert["labels"]["device"], "test-device");
        EXPECT_EQ(alert["labels"]["mode"], "http");
        EXPECT_EQ(alert["labels"]["failure"], "http_status");
        EXPECT_EQ(alert["labels"]["severity"], "critical");
    }
    EXPECT_EQ(sent[0]["status"], "firing");
    EXPECT_EQ(sent[1]["status"], "resolved");
    // The next step as netcheck said it in its records.
    std::string next;
    for (const json& record : parsed(device.records())) {
        if (record["failure"] == "http_status") {
            next = record["next"];
        }
    }
    ASSERT_FALSE(next.empty());
    const json& annotations = sent[0]["alerts"][0]["annotations"];
    EXPECT_EQ(annotations["next_step"], next);
    EXPECT_NE(annotations["description"].get<std::string>().find(next), std::string::npos)
        << annotations.dump();
}

// While a tick waits on a database port that never answers, the main thread is held for two
// seconds; scrapes are answered all the same.
TEST(Metrics, ScrapesAreAnsweredDuringAStalledDatabaseTick) {
    TestHttpServer silent(host, 9567);
    silent.setBehaviour(TestHttpServer::Behaviour::Silent);
    Netcheck device(
        {"--headless", "--mode", "select", "--metrics-listen", std::to_string(metricsPort)});
    ASSERT_TRUE(waitUntil(10s, [&] { return device.countOf(" host=") >= 1; })) << device.log();
    // A scraper that asks again as soon as it has its answer, for most of the stall.
    auto stallEnds = std::chrono::steady_clock::now() + 1500ms;
    std::vector<HttpAnswer> answers;
    while (std::chrono::steady_clock::now() < stallEnds) {
        answers.push_back(httpGet("127.0.0.1", metricsPort, "/metrics"));
    }
    EXPECT_TRUE(device.records().empty()) << "the first tick had ended before the scrapes";
    EXPECT_GE(answers.size(), 30u);
    std::chrono::microseconds longest{0};
    for (const HttpAnswer& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_NE(answer.body.find("netcheck_active_mode{mode=\"select\"} 1"), std::string::npos);
        longest = std::max(longest, answer.took);
    }
    EXPECT_LT(longest, 100ms);
    std::cout << answers.size() << " scrapes during the stalled tick, the longest "
              << longest.count() << " µs\n";
}

// An address it cannot have ends the program at once, with one line and status 2, before a
// tick or a window: no display is needed to see it.
TEST(Metrics, AnAddressItCannotHaveEndsItWithStatusTwo) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    TestHttpServer taken("127.0.0.1", 9700);
    const std::string usage = "netcheck: --metrics-listen takes PORT, ADDRESS:PORT, [IPV6]:PORT "
                              "or ADDRESS with a numeric address and a port from 1 to 65535, not '";
    // What to change, after the reason: starting again as it is would change nothing.
    const std::string change =
        "; give --metrics-listen a port no other program holds and an address of this machine";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--metrics-listen", "foo"}, usage + "foo'; try 'netcheck --help'"},
        {{"--metrics-listen", "127.0.0.1:0"}, usage + "127.0.0.1:0'; try 'netcheck --help'"},
        {{"--metrics-listen", "127.0.0.1:65536"},
         usage + "127.0.0.1:65536'; try 'netcheck --help'"},
        {{"--metrics-listen", "300.1.1.1:9633"}, usage + "300.1.1.1:9633'; try 'netcheck --help'"},
        {{"--metrics-listen", "localhost:9633"}, usage + "localhost:9633'; try 'netcheck --help'"},
        {{"--metrics-listen", "[::1"}, usage + "[::1'; try 'netcheck --help'"},
        {{"--metrics-listen="}, "netcheck: --metrics-listen needs a value; try 'netcheck --help'"},
        {{"--metrics-listen", "9700"},
         "netcheck: cannot serve metrics on 127.0.0.1:9700: Address already in use" + change},
        {{"--metrics-listen", "127.0.0.1:9700"},
         "netcheck: cannot serve metrics on 127.0.0.1:9700: Address already in use" + change},
        {{"--metrics-listen", "10.9.9.9"},
         "netcheck: cannot serve metrics on 10.9.9.9:9633: Cannot assign requested address" +
             change},
        {{"--metrics-listen", "[fd00::9]:9633"},
         "netcheck: cannot serve metrics on [fd00::9]:9633: Cannot assign requested address" +
             change},
    };
    for (const Case& c : cases) {
        for (bool headless : {true, false}) {
            std::vector<std::string> args = c.args;
            if (headless) {
                args.insert(args.begin(), {"--headless", "--mode", "reachability"});
            }
            SCOPED_TRACE(::testing::PrintToString(args));
            Netcheck run(args);
            EXPECT_EQ(run.exitStatus(), 2);
            EXPECT_EQ(run.log(), c.line + "\n");
            EXPECT_TRUE(run.records().empty()) << "a tick ran";
        }
    }
}

// Malformed requests, other paths and methods, slow and silent clients and many connections at
// once: every tick keeps its second, nothing crashes, no request changes a metric, and /metrics
// answers afterwards.
TEST(Metrics, BadRequestsChangeNothingAndDelayNoTick) {
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    struct Case {
        const char* name;
        std::string request;
        bool metrics; // a 200 with the metrics is right
    };
    const std::vector<Case> cases = {
        {"other path", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
        {"under /metrics", "GET /metrics/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         false},
        {"dot segments",
         "GET /metrics/../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
        {"POST a sample",
         "POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 25\r\n\r\n"
         "netcheck_ticks_total 1e9\n",
         false},
        {"PUT",
         "PUT /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
         false},
        {"DELETE", "DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
        {"no version", "GET /metrics\r\n\r\n", false},
        {"bad version", "GET /metrics HTTP/9.9\r\n\r\n", false},
        {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), false},
        // libmicrohttpd reads the path as far as the NUL: /metrics, and what a GET of it gets.
        {"NUL in the path", std::string("GET /metrics\0x HTTP/1.1\r\n\r\n", 27), true},
        {"long line", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", false},
        {"many headers",
         "GET /metrics HTTP/1.1\r\n" +
             [] {
                 std::string h;
                 for (int i = 0; i < 2000; ++i) {
                     h += "X-" + std::to_string(i) + ": y\r\n";
                 }
                 return h;
             }() +
             "\r\n",
         false},
        {"query string",
         "GET /metrics?name[]=netcheck_score HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = httpRaw("127.0.0.1", metricsPort, c.request);
        // "HTTP/1.1 200 OK": the status's first digit.
        char kind = answer.size() > 9 ? answer[9] : ' ';
        EXPECT_EQ(kind == '2', c.metrics) << answer.substr(0, 200);
        if (!c.metrics && !answer.empty()) {
            EXPECT_TRUE(kind == '4' || kind == '5') << answer.substr(0, 200);
        }
    }
    // Slow and silent clients and a crowd, all at once, for a few ticks. The crowd connects
    // without waiting: once the server's queues are full, a connect waits for the kernel's
    // retries.
    std::vector<FileDescriptor> clients;
    for (int i = 0; i < 20; ++i) {
        FileDescriptor fd = tcpConnect("127.0.0.1", metricsPort);
        send(fd.get(), "GET /metr", 9, MSG_NOSIGNAL); // half a request, never finished
        clients.push_back(std::move(fd));
    }
    for (int i = 0; i < 20; ++i) {
        FileDescriptor fd = tcpConnect("127.0.0.1", metricsPort);
        int small = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        send(fd.get(), "GET /metrics HTTP/1.1\r\n\r\n", 25, MSG_NOSIGNAL); // never read
        clients.push_back(std::move(fd));
    }
    for (int i = 0; i < 300; ++i) {
        clients.push_back(tcpConnect("127.0.0.1", metricsPort, SOCK_NONBLOCK)); // silent
    }
    std::vector<std::string> ticks;
    for (int i = 0; i < 5; ++i) {
        auto line = device.line();
        EXPECT_TRUE(line) << "tick " << i;
        if (line) {
            ticks.push_back(*line);
        }
    }
    clients.clear();
    std::vector<json> during = parsed(ticks);
    for (size_t i = 1; i < during.size(); ++i) {
        double gap = recordTime(during[i]) - recordTime(during[i - 1]);
        EXPECT_NEAR(gap, 1.0, 0.15) << "between ticks " << i << " and " << i + 1;
        EXPECT_LT(during[i]["ms"].get<double>(), 100);
    }
    // Served again, and what it serves is the ticks', nothing a request sent.
    HttpAnswer after;
    EXPECT_TRUE(waitUntil(
        10s,
        [&] {
            after = httpGet("127.0.0.1", metricsPort, "/metrics");
            return after.status == 200;
        },
        100ms));
    kill(device.pid(), SIGTERM);
    EXPECT_EQ(device.exitStatus(), 0) << device.log();
    size_t recorded = device.records().size();
    size_t start = after.body.find("netcheck_ticks_total{mode=\"reachability\",result=\"ok\"} ");
    ASSERT_NE(start, std::string::npos) << after.body;
    double served = std::stod(after.body.substr(after.body.find("} ", start) + 2));
    EXPECT_LE(served, static_cast<double>(recorded));
    EXPECT_GE(served, static_cast<double>(recorded) - 1);
    EXPECT_NE(after.body.find("netcheck_ticks_total{mode=\"reachability\",result=\"failed\"} 0"),
              std::string::npos);
}

// Framing that could be read two ways (RFC 9112) is answered 400, or 501 for a transfer coding
// the server does not read, and the connection closed at once: what follows is never taken for
// a request of its own. What the rules let through is answered as ever.
TEST(Metrics, FramingThatCouldBeReadTwoWaysIsRefusedAndTheConnectionClosed) {
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    const std::string line = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    const std::string smuggled = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"two lengths, 0 then 44",
         line + "Content-Length: 0\r\nContent-Length: 44\r\n\r\n" + smuggled, 400},
        {"two lengths, 44 then 0",
         line + "Content-Length: 44\r\nContent-Length: 0\r\n\r\n" + smuggled, 400},
        {"a length that is no number", line + "Content-Length: 4x\r\n\r\nabcd", 400},
        {"a length and chunks",
         line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, 400},
        {"a blank before the colon", line + "Content-Length : 30\r\n\r\n" + smuggled, 400},
        {"a tab before the colon", line + "X-Any\t: 1\r\n\r\n", 400},
        {"an unknown transfer coding", line + "Transfer-Encoding: xchunked\r\n\r\n", 501},
        {"gzip before chunked", line + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked twice", line + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunks in HTTP/1.0",
         "GET /metrics HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a length, twice the same",
         line + "Content-Length: 0\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n",
         200},
        {"chunks alone", line + "Transfer-Encoding: Chunked\r\nConnection: close\r\n\r\n0\r\n\r\n",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        std::string answer = httpRaw("127.0.0.1", metricsPort, c.request, 5s);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << answer.substr(0, 200);
        // Closed with the answer, not when the connection has idled.
        EXPECT_LT(took, 1s);
        // A request read from the first one's bytes would have its own answer.
        size_t served = 0;
        for (size_t at = answer.find("HTTP/1.1 200 "); at != std::string::npos;
             at = answer.find("HTTP/1.1 200 ", at + 1)) {
            ++served;
        }
        EXPECT_EQ(served, c.status == 200 ? 1u : 0u) << answer.substr(0, 400);
    }
    // A weight of 0 refuses a coding; gzip goes to a client that accepts it.
    const std::pair<std::string, bool> encodings[] = {
        {"gzip", true},
        {"gzip;q=0, identity", false},
        {"gzip; q=0.000", false},
        {"gzip;Q=0", false},
        {"gzip;q=0.5", true},
        {"x-gzip", true},
        {"identity", false},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},
        {"deflate, gzip;q=1.0", true},
        {"gzip;q=high", false},
    };
    for (const auto& [accepted, gzipped] : encodings) {
        SCOPED_TRACE("Accept-Encoding: " + accepted);
        std::string answer =
            httpRaw("127.0.0.1", metricsPort,
                    line + "Accept-Encoding: " + accepted + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
        std::string headers = answer.substr(0, answer.find("\r\n\r\n"));
        EXPECT_EQ(headers.find("Content-Encoding: gzip") != std::string::npos, gzipped) << headers;
    }
    // Field names in any case, whatever the locale says of letters.
    std::string capitals = httpRaw("127.0.0.1", metricsPort,
                                   line + "ACCEPT-ENCODING: GZIP\r\nConnection: close\r\n\r\n");
    EXPECT_NE(capitals.substr(0, capitals.find("\r\n\r\n")).find("Content-Encoding: gzip"),
              std::string::npos);
    // Two fields are one list: a refusal in either holds.
    std::string twice = httpRaw("127.0.0.1", metricsPort,
                                line + "Accept-Encoding: gzip\r\nAccept-Encoding: gzip;q=0\r\n"
                                       "Connection: close\r\n\r\n");
    EXPECT_EQ(twice.substr(0, twice.find("\r\n\r\n")).find("Content-Encoding: gzip"),
              std::string::npos);
}

// Both front ends count the same ticks the same way: after five reachability ticks the window
// (under an X server of the test's own) and the headless run serve the same series, each
// equal to its own record file.
TEST(Metrics, TheWindowAndTheTerminalServeTheSameSeries) {
    std::map<std::string, std::set<std::string>> seriesByFrontEnd;
    for (bool window : {true, false}) {
        SCOPED_TRACE(window ? "window" : "headless");
        std::optional<XServer> xvfb;
        std::vector<std::string> args = {"--mode", "reachability", "--metrics-listen",
                                         std::to_string(metricsPort)};
        if (window) {
            xvfb.emplace("640x480x24");
            setenv("DISPLAY", xvfb->display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        } else {
            args.insert(args.begin(), "--headless");
        }
        Netcheck run(args);
        unsetenv("DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        EXPECT_TRUE(waitUntil(15s, [&] { return run.records().size() >= 5; })) << run.log();
        // A scrape that has every recorded tick.
        HttpAnswer scrape;
        std::string counted;
        EXPECT_TRUE(waitUntil(5s,
                              [&] {
                                  size_t recorded = run.records().size();
                                  scrape = httpGet("127.0.0.1", metricsPort, "/metrics");
                                  counted =
                                      "netcheck_ticks_total{mode=\"reachability\",result=\"ok\"} " +
                                      std::to_string(recorded) + "\n";
                                  return scrape.body.find(counted) != std::string::npos;
                              }))
            << counted << scrape.body;
        std::set<std::string>& series = seriesByFrontEnd[window ? "window" : "headless"];
        std::istringstream lines(scrape.body);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("netcheck_")) {
                series.insert(line.substr(0, line.rfind(' ')));
            }
        }
        EXPECT_TRUE(series.count("netcheck_active_mode{mode=\"reachability\"}"));
        EXPECT_TRUE(series.count("netcheck_score{mode=\"reachability\"}"));
    }
    EXPECT_EQ(seriesByFrontEnd["window"], seriesByFrontEnd["headless"]);
    EXPECT_GT(seriesByFrontEnd["window"].size(), 20u);
}

// Other local clients, slow, kept alive or many, each held while the real program ticks in the
// HTTP mode: a scrape on a connection of its own is answered within a second, the ticks keep
// their second, and afterwards the counters are the record file's. Thousands of connections
// also give the probe's own socket a number above FD_SETSIZE.
TEST(Metrics, AScrapeIsAnsweredWithinASecondWhateverOtherClientsDo) {
    ASSERT_TRUE(allowOpenFiles(4000));
    TestHttpServer http(host, 80);
    http.setStatus(200);
    struct Case {
        ClientLoad::Kind kind;
        size_t clients;
    };
    const std::vector<Case> cases = {{ClientLoad::Kind::HalfSent, 100},
                                     {ClientLoad::Kind::KeepAlive, 4},
                                     {ClientLoad::Kind::Idle, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ClientLoad::describe(c.kind, c.clients));
        Netcheck device({"--headless", "--mode", "http", "--format", "json", "--metrics-listen",
                         std::to_string(metricsPort)});
        if (!device.line()) {
            ADD_FAILURE() << "no first tick\n" << device.log();
            continue;
        }
        size_t before = openFiles(device.pid());
        std::vector<HttpAnswer> scrapes;
        std::vector<json> ticks;
        {
            ClientLoad load(c.kind, metricsPort, c.clients);
            EXPECT_TRUE(
                waitUntil(5s, [&] { return openFiles(device.pid()) >= before + c.clients; }))
                << "the server holds " << openFiles(device.pid()) - before << " connections";
            // A scrape after each tick, as a scraper would give up after 2 s.
            for (int i = 0; i < 5; ++i) {
                scrapes.push_back(httpGet("127.0.0.1", metricsPort, "/metrics", 2s));
                if (i == 0) {
                    EXPECT_GE(openFiles(device.pid()), before + c.clients)
                        << "the load was no longer held at the first scrape";
                }
                auto line = device.line();
                if (!line) {
                    ADD_FAILURE() << "no tick " << i << "\n" << device.log();
                    break;
                }
                ticks.push_back(json::parse(*line));
            }
        }
        for (const HttpAnswer& scrape : scrapes) {
            EXPECT_EQ(scrape.status, 200);
            EXPECT_LT(scrape.took, 1s);
        }
        expectASecondApart(ticks);
        for (const json& tick : ticks) {
            EXPECT_TRUE(tick["ok"].get<bool>()) << tick;
        }
        expectCountersEqualRecords(device, "http");
        std::chrono::microseconds longest{0};
        for (const HttpAnswer& scrape : scrapes) {
            longest = std::max(longest, scrape.took);
        }
        std::cout << ClientLoad::describe(c.kind, c.clients) << ": the longest of "
                  << scrapes.size() << " scrapes " << longest.count() << " µs\n";
    }
}

// With as many connections held as the server takes, each further one takes the place of the
// connection whose exchange began first: a scrape among them is answered, the server holds no
// more than its limit, and the ticks keep their second.
TEST(Metrics, AtTheLimitANewConnectionTakesThePlaceOfTheOldest) {
    const size_t limit = MetricsServer::connectionLimit;
    ASSERT_TRUE(allowOpenFiles(limit + 1024)) << "the hard limit on open files is too low here";
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    size_t before = openFiles(device.pid());
    std::vector<json> ticks;
    {
        // The oldest connection, then slow clients, each sending a line a second.
        FileDescriptor oldest = tcpConnect("127.0.0.1", metricsPort);
        ASSERT_TRUE(waitUntil(5s, [&] { return openFiles(device.pid()) >= before + 1; }));
        ClientLoad crowd(ClientLoad::Kind::HalfSent, metricsPort, limit - 1);
        ASSERT_TRUE(waitUntil(10s, [&] { return openFiles(device.pid()) >= before + limit; }))
            << "the server holds " << openFiles(device.pid()) - before << " connections";
        HttpAnswer scrape = httpGet("127.0.0.1", metricsPort, "/metrics", 2s);
        EXPECT_EQ(scrape.status, 200);
        EXPECT_LT(scrape.took, 1s);
        pollfd closed{oldest.get(), POLLIN, 0};
        EXPECT_EQ(poll(&closed, 1, 1000), 1) << "the oldest connection still open";
        char byte;
        EXPECT_LE(read(oldest.get(), &byte, 1), 0) << "the server sent the oldest something";
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE("connection " + std::to_string(limit + i + 1));
            FileDescriptor extra = tcpConnect("127.0.0.1", metricsPort);
            pollfd open{extra.get(), POLLIN, 0};
            EXPECT_EQ(poll(&open, 1, 200), 0) << "a new connection was closed";
        }
        EXPECT_LE(openFiles(device.pid()), before + limit + 64);
        for (int i = 0; i < 3; ++i) {
            auto line = device.line();
            ASSERT_TRUE(line) << device.log();
            ticks.push_back(json::parse(*line));
        }
    }
    expectASecondApart(ticks);
    expectCountersEqualRecords(device, "reachability");
}

// 5,000 local connections trickling a byte every 1.5 s, made again as soon as they are closed,
// more than the server takes: for 9 s a scrape every half second is answered within a second,
// and the ticks keep their second.
TEST(Metrics, AScrapeIsAnsweredWhateverATricklingCrowdDoes) {
    const size_t crowdSize = 5000;
    ASSERT_TRUE(allowOpenFiles(crowdSize + 1024)) << "the hard limit on open files is too low here";
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    size_t before = openFiles(device.pid());
    std::vector<HttpAnswer> scrapes;
    std::vector<json> ticks;
    {
        ClientLoad crowd(ClientLoad::Kind::Trickle, metricsPort, crowdSize);
        ASSERT_TRUE(waitUntil(
            10s,
            [&] { return openFiles(device.pid()) >= before + MetricsServer::connectionLimit; }))
            << "the server holds " << openFiles(device.pid()) - before << " connections";
        auto end = std::chrono::steady_clock::now() + 9s;
        while (std::chrono::steady_clock::now() < end) {
            scrapes.push_back(httpGet("127.0.0.1", metricsPort, "/metrics", 2s));
            std::this_thread::sleep_for(500ms); // the scraper's own pace
        }
        // A few of the crowd's places are being made again at any moment.
        EXPECT_GE(openFiles(device.pid()), before + MetricsServer::connectionLimit * 9 / 10)
            << "the crowd was no longer held";
        for (int i = 0; i < 3; ++i) {
            auto line = device.line();
            ASSERT_TRUE(line) << device.log();
            ticks.push_back(json::parse(*line));
        }
    }
    EXPECT_GE(scrapes.size(), 12u);
    std::chrono::microseconds longest{0};
    for (const HttpAnswer& scrape : scrapes) {
        EXPECT_EQ(scrape.status, 200);
        EXPECT_LT(scrape.took, 1s);
        longest = std::max(longest, scrape.took);
    }
    expectASecondApart(ticks);
    std::cout << ClientLoad::describe(ClientLoad::Kind::Trickle, crowdSize) << ": the longest of "
              << scrapes.size() << " scrapes " << longest.count() << " µs\n";
}

// A connection that trickles its request a byte at a time, each byte before the idle limit,
// is closed once its exchange has taken the exchange's limit.
TEST(Metrics, AnExchangeEndsAtItsLimitHoweverItsBytesTrickle) {
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    auto start = std::chrono::steady_clock::now();
    FileDescriptor slow = tcpConnect("127.0.0.1", metricsPort);
    ASSERT_TRUE(slow.valid());
    std::string request = "GET /metrics HTTP/1.1\r\nX-Trickle: ";
    ASSERT_GT(send(slow.get(), request.data(), request.size(), MSG_NOSIGNAL), 0);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 10s) {
        pollfd wait{slow.get(), POLLIN, 0};
        if (poll(&wait, 1, 1500) == 1) {
            char byte;
            closed = read(slow.get(), &byte, 1) <= 0;
        } else {
            send(slow.get(), "t", 1, MSG_NOSIGNAL); // within the idle limit, every time
        }
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(took, std::chrono::seconds(MetricsServer::exchangeSeconds) - 100ms);
    EXPECT_LT(took, std::chrono::seconds(MetricsServer::exchangeSeconds) + 1s);
    EXPECT_EQ(httpGet("127.0.0.1", metricsPort, "/metrics").status, 200);
}

// An IPv6 address is served like any other.
TEST(Metrics, ServedOnIPv6) {
    Netcheck device({"--headless", "--mode", "reachability", "--format", "json", "--metrics-listen",
                     "[::1]:" + std::to_string(metricsPort)});
    ASSERT_TRUE(device.line()) << device.log();
    HttpAnswer scrape = httpGet("::1", metricsPort, "/metrics");
    EXPECT_EQ(scrape.status, 200);
    EXPECT_NE(scrape.body.find("netcheck_active_mode{mode=\"reachability\"} 1"), std::string::npos)
        << scrape.body;
    EXPECT_EQ(httpGet("127.0.0.1", metricsPort, "/metrics").status, 0) << "served on IPv4 too";
}
