#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A child program that runs while the object lives; it is terminated and reaped at the end.
class Process {
  public:
    // stderrPath: where the child's standard error goes, its standard output then going nowhere
    // ("" keeps ours for both). extraEnv: NAME=VALUE.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            const std::string& stderrPath = "", int keepFd = -1);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    bool running();
    // How the child ended (waitpid's status), once running() has found it ended.
    std::optional<int> status() const { return status_; }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};
