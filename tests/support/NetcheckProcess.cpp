#include "NetcheckProcess.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

NetcheckProcess::NetcheckProcess(const std::string& binary, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env, Output output, Log log,
                                 const std::vector<std::string>& runUnder) {
    static int runs = 0;
    std::string tag = std::to_string(getpid()) + "-" + std::to_string(++runs);
    logPath_ = "/tmp/netcheck-headless-" + tag + ".log";
    stateHome_ = "/tmp/netcheck-headless-state-" + tag;
    int fds[2];
    if (output == Output::Terminal) {
        terminal_ = std::make_unique<PseudoTerminal>();
        fds[0] = terminal_->screen();
        fds[1] = terminal_->terminal();
    } else if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    if (output == Output::Full) {
        std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
        filler_ = FileDescriptor(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        int size = fcntl(fds[1], F_SETPIPE_SZ, 1);
        std::string filler = std::string(static_cast<size_t>(std::max(size, 1) - 1), '.') + "\n";
        if (size <= 0 || write(fds[1], filler.data(), filler.size()) != size) {
            throw std::runtime_error("the pipe could not be filled");
        }
    }
    std::vector<std::string> argv = runUnder;
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> fullEnv = env;
    fullEnv.push_back("XDG_STATE_HOME=" + stateHome_);
    started_ = Clock::now();
    process_ = log == Log::File ? std::make_unique<Process>(argv, fullEnv, logPath_, -1, fds[1])
                                : std::make_unique<Process>(argv, fullEnv, "", -1, fds[1], fds[1]);
    if (terminal_) {
        // The screen then ends when the program's last copy of its end closes.
        terminal_->releaseTerminal();
    } else {
        close(fds[1]);
    }
    out_ = fds[0];
}

NetcheckProcess::~NetcheckProcess() {
    process_.reset();
    closeOutput();
    unlink(logPath_.c_str());
    std::filesystem::remove_all(stateHome_);
}

std::optional<std::string> NetcheckProcess::line(std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    for (;;) {
        size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            if (terminal_ && line.ends_with('\r')) {
                line.pop_back(); // a terminal ends its lines with "\r\n"
            }
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string> NetcheckProcess::rest(std::chrono::milliseconds deadline) {
    std::vector<std::string> lines;
    auto end = Clock::now() + deadline;
    while (auto next =
               line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
        lines.push_back(*next);
    }
    return lines;
}

void NetcheckProcess::closeOutput() {
    if (terminal_) {
        terminal_.reset();
    } else if (out_ >= 0) {
        close(out_);
    }
    out_ = -1;
}

void NetcheckProcess::fillOutput() {
    // Short lines, so that a page partly taken is topped up to the byte.
    const std::string line = std::string(63, '.') + "\n";
    while (write(filler_.get(), line.data(), line.size()) > 0) {
    }
}

bool NetcheckProcess::isFiller(const std::string& line) {
    return !line.empty() && line.find_first_not_of('.') == std::string::npos;
}

std::optional<int> NetcheckProcess::exitStatus(std::chrono::milliseconds deadline) {
    return process_->exitStatus(deadline);
}

std::string NetcheckProcess::log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> NetcheckProcess::messages() const {
    std::vector<std::string> out;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
        size_t end = line.find("] ");
        if (line.find(" netcheck[") == 23 && end != std::string::npos) {
            out.push_back(line.substr(end + 2));
        }
    }
    return out;
}

size_t NetcheckProcess::countOf(const std::string& part) const {
    size_t n = 0;
    for (const auto& m : messages()) {
        n += m.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::vector<std::string> NetcheckProcess::records() const {
    std::vector<std::string> lines;
    std::istringstream in(recordText());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string NetcheckProcess::recordText() const {
    std::string text;
    std::filesystem::path folder = stateHome_ + "/netcheck";
    if (!std::filesystem::exists(folder)) {
        return text;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        std::stringstream part;
        part << file.rdbuf();
        text += part.str();
    }
    return text;
}
