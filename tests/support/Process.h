#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A child program that runs while the object lives; it is terminated and reaped at the end.
class Process {
  public:
    // stderrPath: where the child's standard error goes, its standard output then going nowhere
    // ("" keeps ours for both). extraEnv: NAME=VALUE. stdoutFd, stderrFd: where its standard
    // output and error go instead (a pipe's write end, say; the same one for both as 2>&1 does).
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            const std::string& stderrPath = "", int keepFd = -1, int stdoutFd = -1,
            int stderrFd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to deadline for the child to end by itself: its exit status, or 128 + the
    // signal that ended it; none while it still runs.
    std::optional<int> exitStatus(std::chrono::milliseconds deadline);

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};
