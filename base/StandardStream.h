#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Lines for a descriptor (standard output, standard error) that never hold the writer, whoever
// reads it or does not. What the descriptor cannot take now waits, and goes out at the next
// line or flush; beyond the bound whole lines are dropped and counted, and once the reader has
// taken all that waited a note (made by the owner) says how many, in the stream where they are
// missing. Not for two threads at once.
//
// The descriptor's own file description is shared with the shell and any other process that
// holds it (a terminal, a pipe into a pager), so it is never made non-blocking: that would
// stay after the program ends and make the shell's next reader or writer fail with EAGAIN. A
// pipe or a terminal is opened a second time through /proc/self/fd instead, a description of
// the program's own that is non-blocking; a socket is sent to with MSG_DONTWAIT; a file takes
// a write at once. Where a pipe or terminal cannot be opened again (a terminal of another user,
// no /proc), a write follows a poll that says the descriptor is writable and is no longer than
// PIPE_BUF, which such a descriptor then takes without waiting.
//
// Each write is one line at most, so that a pipe, which takes a line of up to PIPE_BUF bytes
// whole or not at all, never holds half of one with another writer's line (standard output and
// standard error into the same pipe) after it.
class StandardStream {
  public:
    // 64 KiB: as much again as a Linux pipe holds by default, so a reader that pauses for a
    // while (a pager, a terminal stopped with Ctrl-S, which takes nothing meanwhile, a slow
    // link) loses nothing.
    static constexpr size_t defaultBound = 64 * 1024;

    // The line that says how many lines were dropped, with its line break.
    using Note = std::function<std::string(long long dropped)>;

    // A descriptor not open for writing (standard output closed at the start, see below) is
    // closed() from the start: it is never opened again for writing.
    StandardStream(int fd, Note note, size_t bound = defaultBound);
    StandardStream(const StandardStream&) = delete;
    StandardStream& operator=(const StandardStream&) = delete;

    // A whole line with its line break: written now as far as the descriptor takes it, kept
    // for later within the bound, or else dropped and counted.
    void writeLine(std::string_view line);
    // What the descriptor takes now of what waits, then the note once nothing else waits.
    void flush();
    // The end of the output, beyond the bound: the note for lines dropped since the last one,
    // then text; waits up to wait for what is left to go, then gives the rest up.
    void finish(std::string_view text, std::chrono::milliseconds wait);

    // The descriptor written to, for a caller that waits until it is writable.
    int fd() const { return fd_; }
    // Lines dropped in all.
    long long dropped() const { return droppedTotal_; }
    // Bytes waiting for the descriptor.
    size_t pending() const { return pending_.size(); }
    // The reader went away (EPIPE) or a write failed: nothing more is written.
    bool closed() const { return closed_; }

    // Opens /dev/null, read-only, on each of standard input, output and error that the program
    // was started without, before it opens anything else: a socket or file opened later would
    // otherwise take that number and get the output (a report into a database connection), and
    // a write to a standard output that was closed still fails, as it should.
    static void fillClosedDescriptors();

  private:
    enum class Way { Write, Send, PollFirst };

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
};
