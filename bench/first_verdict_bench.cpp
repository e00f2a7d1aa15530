// How soon a terminal has its answer, on loopback (scripts/bench's namespace, the test's own
// HTTP server and the throwaway PostgreSQL server): netcheck --headless --count 1, from its
// start to its first tick's line on standard output (the verdict) and to its exit, beside
// curl's GET and pg_isready's answer from start to exit, interleaved; reachability alone, for
// it has no such tool.
#include "TestHttpServer.h"
#include "bench/BenchStats.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const std::string host = NETCHECK_TEST_HOST;
using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Timing {
    double verdict = 0; // to the first line on standard output
    double exit = 0;
    int status = -1;
};

// argv from its start to its first line on standard output and to its end; its standard error
// goes nowhere. Waits block (no polling), so that the times are the program's.
Timing run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Timing timing;
    auto start = Clock::now();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(2);
    }
    char chunk[4096];
    bool lineSeen = false;
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        if (!lineSeen &&
            std::string_view(chunk, static_cast<size_t>(n)).find('\n') != std::string_view::npos) {
            lineSeen = true;
            timing.verdict = microsecondsSince(start);
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    timing.exit = microsecondsSince(start);
    timing.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!lineSeen) {
        timing.verdict = timing.exit;
    }
    return timing;
}

void printTimes(const std::string& name, const std::vector<double>& us) {
    BenchStats::print(name + ", median", BenchStats::median(us) / 1000, "ms");
    BenchStats::print(name + ", p95", BenchStats::percentile(us, 0.95) / 1000, "ms");
}

// netcheck in mode, interleaved with a tool asked the same question.
void beside(const std::string& mode, const std::string& toolName,
            const std::vector<std::string>& tool, int n) {
    std::vector<double> verdicts, exits, tools;
    int wrong = 0;
    const std::vector<std::string> netcheck = {NETCHECK_BINARY, "--headless", "--mode", mode,
                                               "--count",       "1"};
    auto ours = [&] {
        Timing timing = run(netcheck);
        verdicts.push_back(timing.verdict);
        exits.push_back(timing.exit);
        wrong += timing.status == 0 ? 0 : 1;
    };
    auto theirs = [&] {
        Timing timing = run(tool);
        tools.push_back(timing.exit);
        wrong += timing.status == 0 ? 0 : 1;
    };
    if (tool.empty()) {
        BenchStats::time(n, ours);
    } else {
        BenchStats::interleaved(n, ours, theirs);
    }
    printTimes("netcheck " + mode + ": first verdict (goal < 100)", verdicts);
    printTimes("netcheck " + mode + ": start to exit", exits);
    if (!tool.empty()) {
        printTimes(toolName + ": start to exit", tools);
        BenchStats::print("netcheck " + mode + " verdict / " + toolName + ", medians",
                          BenchStats::median(verdicts) / BenchStats::median(tools), "");
    }
    BenchStats::print("runs that did not answer ok", wrong,
                      "of " + std::to_string(static_cast<int>(exits.size() + tools.size())));
}

} // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 30;
    // The records of these runs in a folder of the bench's own.
    std::string state = "/tmp/netcheck-first-verdict-" + std::to_string(getpid());
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    BenchStats::printLoad();
    {
        TestHttpServer http(host, 80);
        beside("http", "curl",
               {"curl", "-s", "-o", "/dev/null", "--max-time", "1", "-f", "http://" + host + "/"},
               n);
    }
    // pg_isready as a user types it (Debian's wrapper, a Perl script that picks the cluster's
    // version), and the program itself.
    const std::pair<const char*, const char*> pgIsReadys[] = {
        {"pg_isready (wrapper)", "pg_isready"},
        {"pg_isready (program)", "/usr/lib/postgresql/15/bin/pg_isready"}};
    for (const auto& [name, pgIsReady] : pgIsReadys) {
        beside("select", name,
               {pgIsReady, "-q", "-h", host, "-p", "9567", "-d", "kbtdata_zel_voting", "-U",
                "torvo_admin"},
               n);
    }
    beside("reachability", "", {}, n);
    BenchStats::printLoad();
    std::filesystem::remove_all(state);
    return 0;
}
