#pragma once

#include "base/Journal.h"
#include "runner/View.h"
#include "terminal/TerminalOutput.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// The terminal's view of the runner: one line per tick on a file descriptor (standard output),
// in words or as the record file's own JSON line, and at the end the mode run's numbers, as
// ping gives them. It writes what the runner hands it and decides nothing of the run. A reader
// that does not read holds no tick: lines wait, up to outputBound bytes, and beyond that are
// dropped, and a line says how many (see TerminalOutput). Where the descriptor is the journal
// (a service's standard output), each line is a journal entry of its own instead, and a tick's
// carries the tick's fields (see journalTick); a journal that refuses it gets the line as before.
class TerminalView : public View {
  public:
    enum class Format { Text, Json };
    static constexpr int standardOutput = 1;

    // afterTick is called once each tick's line is handed on (written, waiting or dropped).
    TerminalView(Format format, int fd, std::function<void()> afterTick = {},
                 size_t outputBound = TerminalOutput::defaultBound);

    void setBackgroundColor(HealthColor) override {}
    void showStatus(const RunStatus& status) override;
    // The output that waits goes on flowing while a tick waits.
    int wait(pollfd* fds, nfds_t count, int timeoutMs,
             const std::function<void()>& whileWaiting) override;

    // The summary, in the text format, after the note of lines dropped since the last one;
    // nothing once the output has closed. Waits a moment at most for a reader that takes
    // nothing.
    void finish();

    int ticks() const { return ticks_; }
    // The status the runner handed last.
    const RunStatus& status() const { return last_; }
    // The reader went away (a pipe into head) or the output failed: nothing more is written.
    bool outputClosed() const { return output_.closed(); }
    // Lines left out because the reader did not take them.
    long long droppedLines() const { return output_.dropped(); }
    // 0 when the last tick counted +1; 1 when it counted -1, no tick ran or the output closed.
    int exitStatus() const;

    // "14:02:11  select  Connection refused  0.4 ms  Down 0/5"; the state from the fifth tick,
    // and after a failure its next step: "  next: Nothing on 10.0.0.5 accepts ...".
    static std::string tickLine(const RunStatus& status);
    // "--- SQL SELECT 10.0.0.5:9567/kbtdata_zel_voting ---", then the counts, the latency and
    // the longest outage, a line each; preceded by a blank line.
    static std::string summary(const RunStatus& status);
    // "37 lines dropped while the output was not read"
    static std::string droppedWords(long long lines);
    // The line in the output where lines are missing: the words after "netcheck: " in the
    // text format; in the JSON format an object of its own, {"dropped":37,"note":"netcheck:
    // ..."}, so that every line stays JSON.
    static std::string droppedNote(Format format, long long lines);
    // A tick's line as a journal entry: a failed tick at warning, an ok one at info, with
    // NETCHECK_MODE, NETCHECK_HOST, NETCHECK_RUN, NETCHECK_ATTEMPT and, when it failed,
    // NETCHECK_CLASS (the record's failure class). False when the journal did not take it.
    static bool journalTick(Journal& journal, std::string_view line, const TickRecord& record);

  private:
    Format format_;
    std::function<void()> afterTick_;
    RunStatus last_;
    int ticks_ = 0;
    TerminalOutput output_;
    std::unique_ptr<Journal> journal_; // where the descriptor is the journal's stream
};
