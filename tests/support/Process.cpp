#include "Process.h"

#include "WaitUntil.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                 const std::string& stderrPath, int keepFd, int stdoutFd, int stderrFd) {
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : envStrings) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    }
    if (keepFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd); // clears close-on-exec
    }
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

bool Process::running() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !status_;
}

std::optional<int> Process::exitStatus(std::chrono::milliseconds deadline) {
    waitUntil(deadline, [this] { return !running(); });
    return status_;
}

Process::~Process() {
    if (status_) {
        return; // reaped: its pid may be another process's by now
    }
    kill(pid_, SIGTERM);
    // Two seconds to end on its own, then it is killed.
    waitUntil(std::chrono::seconds(2), [this] { return waitpid(pid_, nullptr, WNOHANG) != 0; });
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}
