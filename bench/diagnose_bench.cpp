// netcheck --diagnose against the test's own servers on loopback (scripts/bench's namespace):
// the ladder walked in the process (DiagnosisRunner) and the real program from its start to its
// exit, with every layer up; then with one layer silent (a port that accepts and never
// answers), where the walk is bounded by that layer's own limit.
#include "NetcheckProcess.h"
#include "PgCluster.h"
#include "TestHttpServer.h"
#include "bench/BenchStats.h"
#include "diagnosis/DiagnosisRunner.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string host = NETCHECK_TEST_HOST;

// The database server stopped while it lives, so that a silent peer can take its port.
struct StoppedServer {
    StoppedServer() { PgCluster::stop(); }
    ~StoppedServer() { PgCluster::start(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
};

// The real program once with args; false when it did not exit 0.
bool program(const std::vector<std::string>& args) {
    NetcheckProcess run(NETCHECK_BINARY, args);
    run.rest();
    return run.exitStatus() == 0;
}

void printTimes(const std::string& name, const std::vector<double>& us) {
    BenchStats::print(name + ", median", BenchStats::median(us) / 1000, "ms");
    BenchStats::print(name + ", max", BenchStats::max(us) / 1000, "ms");
}

} // namespace

int main() {
    BenchStats::printLoad();
    {
        TestHttpServer http(host, 80);
        int failed = 0;
        std::map<DiagnosisLadder::Layer, std::vector<double>> layers; // microseconds
        auto inProcessRun = [&] {
            DiagnosisLadder ladder = DiagnosisRunner::run(host);
            failed += ladder.exitStatus() == 0 ? 0 : 1;
            for (const auto& step : ladder.steps()) {
                layers[step.layer].push_back(step.ms * 1000);
            }
        };
        auto [inProcess, whole] = BenchStats::interleaved(50, inProcessRun, [&] {
            failed += program({"--diagnose", "--format", "json"}) ? 0 : 1;
        });
        printTimes("every layer up: the ladder in the process", inProcess);
        for (const auto& [layer, us] : layers) {
            BenchStats::print("  of which " + std::string(DiagnosisLadder::name(layer)) +
                                  ", median",
                              BenchStats::median(us) / 1000, "ms");
        }
        printTimes("every layer up: netcheck --diagnose, start to exit (goal < 100)", whole);
        BenchStats::print("runs that did not pass every layer", failed, "of 100");
        // What of the whole is the program's start and end: the same program with --version.
        auto [diagnose, version] = BenchStats::interleaved(
            50,
            [&] {
                program({"--diagnose", "--format", "json"});
            },
            [&] { program({"--version"}); });
        printTimes("netcheck --diagnose beside --version: --diagnose", diagnose);
        printTimes("netcheck --diagnose beside --version: --version", version);
    }
    struct Silent {
        const char* name;
        DiagnosisLadder::Layer layer;
        uint16_t port;
    };
    for (const Silent& silent : {Silent{"HTTP GET", DiagnosisLadder::Layer::Get, 80},
                                 Silent{"PostgreSQL login", DiagnosisLadder::Layer::Login, 9567}}) {
        std::unique_ptr<StoppedServer> stopped;
        std::unique_ptr<TestHttpServer> http;
        if (silent.port == 9567) {
            stopped = std::make_unique<StoppedServer>();
            http = std::make_unique<TestHttpServer>(host, 80);
        }
        TestHttpServer mute(host, silent.port);
        mute.setBehaviour(TestHttpServer::Behaviour::Silent);
        std::vector<double> totals, layer;
        int wrong = 0;
        for (int i = 0; i < 5; ++i) {
            auto start = std::chrono::steady_clock::now();
            DiagnosisLadder ladder = DiagnosisRunner::run(host);
            totals.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
            wrong += ladder.firstBroken() == silent.layer ? 0 : 1;
            for (const auto& step : ladder.steps()) {
                if (step.layer == silent.layer) {
                    layer.push_back(step.ms * 1000);
                }
            }
        }
        std::string name =
            std::string(silent.name) + " silent (limit " +
            TextFormat::format("%g s", *DiagnosisLadder::limitSeconds(silent.layer)) + ")";
        printTimes(name + ": the whole ladder", totals);
        printTimes(name + ": that layer", layer);
        BenchStats::print(name + ": runs where another layer broke first", wrong, "of 5");
    }
    return 0;
}
