#pragma once

#include "base/StandardStream.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class QSocketNotifier;

// Lines for a descriptor (standard output) that never hold the main loop, whoever reads it or
// does not (see StandardStream): what waits goes out as soon as the main loop sees the
// descriptor writable again, not only with the next line.
class TerminalOutput {
  public:
    static constexpr size_t defaultBound = StandardStream::defaultBound;
    // How long the end of the output may wait for a reader that takes nothing.
    static constexpr std::chrono::milliseconds endWait{500};

    using Note = StandardStream::Note;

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
    long long dropped() const { return stream_.dropped(); }
    // Bytes waiting for the descriptor.
    size_t pending() const { return stream_.pending(); }
    // The reader went away (EPIPE) or a write failed: nothing more is written.
    bool closed() const { return stream_.closed(); }

  private:
    void flush();
    // Watches the descriptor while anything waits.
    void watch();

    StandardStream stream_;
    std::unique_ptr<QSocketNotifier> writable_;
};
