// What reading the kernel's evidence below TCP costs, in scripts/bench's namespace:
// - netcheck --diagnose with every layer up on loopback, this build beside another one (--before
//   PATH: a build of the tree before the path layer), interleaved; and the path layer alone on a
//   LAN of namespaces, device – router – server;
// - the whole ladder there with a dead gateway, a firewall's rejection and 30 % loss;
// - a connect that goes well with the evidence watching it and without, interleaved, and what the
//   evidence costs a failed one: after a firewall's rejection, after a neighbour that does not
//   answer.
#include "NetcheckProcess.h"
#include "TestHttpServer.h"
#include "Topology.h"
#include "bench/BenchStats.h"
#include "diagnosis/DiagnosisRunner.h"
#include "net/ConnectEvidence.h"
#include "pgsession/ServerConnector.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Layer = DiagnosisLadder::Layer;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes microseconds, as BenchStats::time gives them, and prints milliseconds.
void printTimes(const std::string& name, const std::vector<double>& us) {
    BenchStats::print(name + ", median", BenchStats::median(us) / 1000, "ms");
    BenchStats::print(name + ", max", BenchStats::max(us) / 1000, "ms");
}

// True only for exit status 0; the callers count everything else as a failed run.
bool diagnose(const std::string& program) {
    NetcheckProcess run(program, {"--diagnose", "--format", "json"});
    run.rest();
    return run.exitStatus() == 0;
}

// The walk in the process: each run's whole time, and each run's time of one layer.
struct Walks {
    // Both lists are in microseconds. layer gets an entry only for a step of the chosen layer, so
    // it can be shorter than whole.
    std::vector<double> whole;
    std::vector<double> layer;
    // Runs whose first broken layer was not the expected one, including runs where nothing broke
    // though something should have.
    int brokenElsewhere = 0;
};

// Walks the ladder runs times against host. layer picks the step whose time is collected, and
// broken is the layer expected to fail first, nullopt when none should. The clock is read before
// the steps are sorted through, so that work is not in the whole time.
Walks walk(const std::string& host, int runs, Layer layer, std::optional<Layer> broken) {
    Walks walks;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        DiagnosisLadder ladder = DiagnosisRunner::run(host);
        walks.whole.push_back(microsecondsSince(start));
        walks.brokenElsewhere += ladder.firstBroken() == broken ? 0 : 1;
        for (const auto& step : ladder.steps()) {
            if (step.layer == layer) {
                // Steps carry milliseconds; times 1000 they match the unit of whole.
                walks.layer.push_back(step.ms * 1000);
            }
        }
    }
    return walks;
}

// host must be a numeric IPv4 address, since inet_pton does not resolve names. The port is given
// in host byte order and turned here.
sockaddr_in peerOf(const std::string& host, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
    return peer;
}

// The evidence read once a connect to host:port has failed by itself or at limit.
std::vector<double> judging(const std::string& host, uint16_t port, double limit, int runs) {
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        ConnectEvidence evidence(limit);
        FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in peer = peerOf(host, port);
        // prepare and watch both come before connect, so that the evidence is in place when the
        // attempt starts; the wait below then goes through the function that watch returned.
        evidence.prepare(socket.get());
        PollFunction wait = evidence.watch(socket.get(), peer, ::poll);
        // The socket is non-blocking, so this does not wait for the peer. POLLOUT reports a failed
        // attempt as well as a finished one, and SO_ERROR then tells which.
        connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        Deadline::Wait ready = Deadline::after(limit).waitFor(socket.get(), POLLOUT, wait);
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        // After an expired wait the attempt is still pending and SO_ERROR has no error to show, so
        // the timeout is taken from the wait itself.
        FailureClass failure =
            ready == Deadline::Wait::Expired ? FailureClass::Timeout : failureClassOfErrno(error);
        auto start = Clock::now();
        evidence.judge(failure, ready == Deadline::Wait::Expired ? "connect" : "");
        us.push_back(microsecondsSince(start));
    }
    return us;
}

} // namespace

// Measures loopback first, then a fresh topology for each case. The loopback part has a block of
// its own, so its HTTP server is gone before the first topology is made.
int main(int argc, char** argv) {
    std::string before;
    // Stops one short of the end so that argv[i + 1] is a real argument: a --before without a path
    // is ignored. Given twice, the last one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--before") {
            before = argv[i + 1];
        }
    }
    BenchStats::printLoad();
    const std::string loopback = NETCHECK_TEST_HOST;
    {
        TestHttpServer http(loopback, 80);
        auto path = walk(loopback, 20, Layer::Path, std::nullopt);
        printTimes("loopback, every layer up: the path layer", path.layer);
        if (!before.empty()) {
            // Both lambdas add to the one count, 30 runs each, hence the "of 60" below.
            int failed = 0;
            auto [now, then] = BenchStats::interleaved(
                30, [&] { failed += diagnose(NETCHECK_BINARY) ? 0 : 1; },
                [&] { failed += diagnose(before) ? 0 : 1; });
            printTimes("loopback, every layer up: netcheck --diagnose, start to exit", now);
            printTimes("  the build before the path layer, beside it", then);
            // Negative when this build is the faster one.
            BenchStats::print("  difference of the medians (goal < 20)",
                              (BenchStats::median(now) - BenchStats::median(then)) / 1000, "ms");
            BenchStats::print("  runs that did not pass every layer", failed, "of 60");
        }
        // A connect that goes well, watched and not: the setsockopt and the wait's clock reading.
        ServerConnector::Result open;
        auto [watched, bare] = BenchStats::interleaved(
            2000,
            [&] {
                // Built inside the timed call, so setting up the evidence counts as part of
                // watching.
                ConnectEvidence evidence(1);
                open = ServerConnector::open(loopback, loopback, "80", Deadline::after(1), ::poll,
                                             &evidence);
            },
            [&] { open = ServerConnector::open(loopback, loopback, "80", Deadline::after(1)); });
        BenchStats::print("a connect that goes well, watched, median", BenchStats::median(watched),
                          "us");
        BenchStats::print("  not watched, beside it, median", BenchStats::median(bare), "us");
        // 1.05 would mean that a watched connect takes 5 % longer.
        BenchStats::print("  ratio of the medians (goal 1.00)",
                          BenchStats::median(watched) / BenchStats::median(bare), "");
    }
    struct Case {
        const char* name;
        // nullopt leaves the topology undisturbed.
        std::optional<Topology::Fault> fault;
        // The layer that should break first; walk counts the runs that differ.
        std::optional<Layer> broken;
    };
    // Only an HTTP server is started in the topology, so even without a fault the ladder is
    // expected to stop at the database connect.
    const Case cases[] = {
        {"every layer up but the database", std::nullopt, Layer::DatabaseConnect},
        {"the gateway absent", Topology::Fault::GatewayAbsent, Layer::Path},
        {"a firewall's rejection at the server", Topology::Fault::RejectAtServer,
         Layer::WebConnect},
        {"30 % loss on the second hop", Topology::Fault::Loss, Layer::Path},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so no fault carries over. Locals go in reverse order: the fault
        // first, then the HTTP server, then the topology both depend on.
        Topology topology(1);
        if (!topology.made()) {
            std::printf("the topology could not be made\n");
            return 1;
        }
        TestHttpServer http(topology.server(), 80, topology.serverNamespace());
        std::unique_ptr<NamespaceChange> fault;
        if (c.fault) {
            // Held until the end of this turn, so the judging runs below still meet the same
            // fault.
            fault = topology.fault(*c.fault);
        }
        std::string name = std::string("device - router - server, ") + c.name;
        // Five runs with a fault, 20 without; the "of 5" and "of 20" printed below repeat these
        // numbers and must change with them.
        Walks walks = walk(topology.server(), c.fault ? 5 : 20, Layer::Path, c.broken);
        printTimes(name + ": the path layer", walks.layer);
        printTimes(name + ": the whole ladder (goal < 3000)", walks.whole);
        BenchStats::print("  runs where another layer broke first", walks.brokenElsewhere,
                          c.fault ? "of 5" : "of 20");
        if (c.fault == Topology::Fault::RejectAtServer) {
            // The rejection ends each wait early, so 200 runs stay quick despite the limit of 1.
            auto us = judging(topology.server(), 80, 1, 200);
            BenchStats::print("  the evidence read after the rejection, median",
                              BenchStats::median(us), "us");
            BenchStats::print("  the evidence read after the rejection, max", BenchStats::max(us),
                              "us");
        }
        if (c.fault == Topology::Fault::GatewayAbsent) {
            // With no gateway nothing answers and a run can last the full limit, so the limit is
            // short and the runs are few.
            auto us = judging(topology.server(), 80, 0.05, 20);
            BenchStats::print("  the evidence read after a connect unanswered, median",
                              BenchStats::median(us), "us");
            BenchStats::print("  the evidence read after a connect unanswered, max",
                              BenchStats::max(us), "us");
        }
    }
    return 0;
}
