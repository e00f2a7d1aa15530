#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {

// Lines for a descriptor (standard output) that never hold the main loop, whoever reads it or
// does not. What the descriptor cannot take now waits, and goes out as soon as the main loop
// sees it writable again; beyond the bound whole lines are dropped and counted, and once the
// reader has taken all that waited a note (made by the owner) says how many, in the stream
// where they are missing.
//
// The descriptor's own file description is shared with the shell and any other process that
// holds it (a terminal, a pipe into a pager), so it is never made non-blocking: that would
// stay after the program ends and make the shell's next reader or writer fail with EAGAIN. A
// pipe or a terminal is opened a second time through /proc/self/fd instead, a description of
// the program's own that is non-blocking; a socket is sent to with MSG_DONTWAIT; a file takes
// a write at once. Where a pipe or terminal cannot be opened again (a terminal of another user,
// no /proc), a write follows a poll that says the descriptor is writable and is no longer than
// PIPE_BUF, which such a descriptor then takes without waiting.
class TerminalOutput {
  public:
    // 64 KiB: as much again as a Linux pipe holds by default, so a reader that pauses for a
    // while (a pager, a terminal stopped with Ctrl-S, a slow link) loses nothing; at one
    // line a second that is more than a minute of JSON lines and many minutes of text ones.
    static constexpr size_t defaultBound = 64 * 1024;
    // How long the end of the output may wait for a reader that takes nothing.
    static constexpr std::chrono::milliseconds endWait{500};

    // The line that says how many lines were dropped, with its line break.
    using Note = std::function<std::string(long long dropped)>;

    TerminalOutput(int fd, Note note, size_t bound = defaultBound);
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // A whole line with its line break: written now as far as the descriptor takes it, kept
    // for later within the bound, or else dropped and counted.
    void writeLine(const std::string& line);
    // The end of the output, beyond the bound: the note for lines dropped since the last one,
    // then text; waits up to endWait for what is left to go, then gives the rest up.
    void finish(const std::string& text);

    // Lines dropped in all.
    long long dropped() const { return droppedTotal_; }
    // Bytes waiting for the descriptor.
    size_t pending() const { return pending_.size(); }
    // The reader went away (EPIPE) or a write failed: nothing more is written.
    bool closed() const { return closed_; }

  private:
    enum class Way { Write, Send, PollFirst };

    // What the descriptor takes now of what waits, then the note once nothing else waits;
    // watches the descriptor while anything is left.
    void flush();
    void writePending();
    ssize_t writeSome(const char* data, size_t size);
    bool fits(size_t size) const;

    FileDescriptor own_; // the second, non-blocking description, where one was opened
    int fd_;
    Way way_ = Way::Write;
    Note note_;
    size_t bound_;
    std::string pending_;
    long long droppedSinceNote_ = 0;
    long long droppedTotal_ = 0;
    bool closed_ = false;
    std::unique_ptr<QSocketNotifier> writable_;
};

} // namespace platform
