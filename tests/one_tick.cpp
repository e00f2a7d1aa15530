// One tick of a mode, or one walk of the diagnosis, against a host the caller names (the
// program's own test host is fixed when it is built), as netcheck makes it: the runner with the
// real probes and the kernel's route for a tick, the ladder for the walk. Prints one JSON line a
// tick or walk: "user", "ms", and for a tick its "record", the panel's "words" for it and its
// "link" line, for a walk the "ladder" as --diagnose --format json prints it.
//   one_tick [--as USER] [--count N] http|select|diagnose HOST
// --as leaves root for USER (its uid, its group, no other groups) before anything is probed:
// the probes then run as an unprivileged program does, in the caller's network namespace.
#include "HostRunner.h"
#include "ManualTimerScheduler.h"
#include "RecordingView.h"
#include "base/Elapsed.h"
#include "diagnosis/DiagnosisRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

bool becomeUser(const char* name) {
    const passwd* user = getpwnam(name);
    if (user == nullptr || setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ||
        setuid(user->pw_uid) != 0) {
        return false;
    }
    // For good: root cannot be had back.
    return setuid(0) != 0 && getuid() == user->pw_uid && geteuid() == user->pw_uid;
}

} // namespace

int main(int argc, char** argv) {
    const char* user = nullptr;
    int count = 1;
    int at = 1;
    for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
        std::string_view option = argv[at];
        if (option == "--as") {
            user = argv[at + 1];
        } else if (option == "--count") {
            count = std::atoi(argv[at + 1]);
        } else {
            break;
        }
    }
    if (argc - at != 2 || count < 1) {
        std::fprintf(stderr, "usage: one_tick [--as USER] [--count N] http|select|diagnose HOST\n");
        return 2;
    }
    std::string_view mode = argv[at];
    std::string host = argv[at + 1];
    if (user != nullptr && !becomeUser(user)) {
        std::fprintf(stderr, "one_tick: cannot become %s\n", user);
        return 2;
    }
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto runner = std::make_shared<HostRunner>(timers, host);
    auto view = std::make_shared<RecordingView>();
    runner->setView(view);
    if (mode == "http") {
        runner->httpGetPressed(nullptr);
    } else if (mode == "select") {
        runner->selectPressed(nullptr);
    } else if (mode != "diagnose") {
        std::fprintf(stderr, "one_tick: no mode %s\n", argv[at]);
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        nlohmann::ordered_json line = {{"user", getuid()}};
        auto start = std::chrono::steady_clock::now();
        if (mode == "diagnose") {
            DiagnosisLadder ladder = DiagnosisRunner::run(host);
            line["ms"] = Elapsed::millisecondsSince(start);
            line["ladder"] = nlohmann::json::parse(ladder.toJson());
        } else {
            timers->fire();
            line["ms"] = Elapsed::millisecondsSince(start);
            line["record"] = nlohmann::json::parse(runner->statistics().recent().back().toJson());
            const RunStatus& status = view->statuses.back();
            line["words"] = status.lastTick;
            line["link"] = status.link;
        }
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    }
    return 0;
}
