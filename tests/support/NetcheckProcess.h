#pragma once

#include "Process.h"
#include "PseudoTerminal.h"
#include "base/FileDescriptor.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The real program with a test's arguments: standard output through a pipe (or on a terminal of
// the test's own), standard error into a file (or where standard output goes), records into a
// folder of its own; all removed at the end.
class NetcheckProcess {
  public:
    using Clock = std::chrono::steady_clock;
    // The pipe on its standard output: empty, or already full when the program starts, as a
    // reader that stopped reading leaves it (one page, the size Linux allows a pipe at the
    // least, filled with a line of dots that line() gives first). A full one ends only with
    // this object, which can fill it again. Or a terminal, as a shell gives it: line() reads
    // what its screen shows.
    enum class Output { Empty, Full, Terminal };
    // Where its standard error goes: a file that log() reads, or where its standard output goes,
    // as 2>&1 sends it (log() then has nothing).
    enum class Log { File, Output };

    // runUnder: the words of a command the program runs under (PrivateSystemLog's), if any.
    NetcheckProcess(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}, Output output = Output::Empty,
                    Log log = Log::File, const std::vector<std::string>& runUnder = {});
    ~NetcheckProcess();
    NetcheckProcess(const NetcheckProcess&) = delete;
    NetcheckProcess& operator=(const NetcheckProcess&) = delete;

    // The next line of its standard output; none when the output ended or the deadline passed.
    std::optional<std::string> line(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Every further line until the output ends.
    std::vector<std::string> rest(std::chrono::milliseconds deadline = std::chrono::seconds(15));
    // As a reader that goes away (head -1) does.
    void closeOutput();
    // Fills what room a full pipe has again with lines of dots, as another writer could.
    void fillOutput();
    // A line of the dots that fill the pipe.
    static bool isFiller(const std::string& line);
    std::optional<int> exitStatus(std::chrono::milliseconds deadline = std::chrono::seconds(15));
    pid_t pid() const { return process_->pid(); }
    Clock::time_point started() const { return started_; }

    std::string log() const;
    // The messages of the log, without their prefix.
    std::vector<std::string> messages() const;
    size_t countOf(const std::string& part) const;
    // The record file's lines, and its whole text (to see that it ends with a line break).
    std::vector<std::string> records() const;
    std::string recordText() const;

  private:
    std::unique_ptr<Process> process_;
    std::unique_ptr<PseudoTerminal> terminal_;
    int out_ = -1;
    FileDescriptor filler_; // a non-blocking description of the pipe's writing end of our own
    std::string buffer_;
    std::string logPath_;
    std::string stateHome_;
    Clock::time_point started_;
};
