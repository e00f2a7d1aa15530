/*
 * Turns each status that holds a record into one line and offers it to the journal, where there is
 * one, and otherwise or on refusal to the output stream. The latest status is kept, and the
 * closing summary and the exit status are both taken from it.
 */
#include "terminal/TerminalView.h"

#include "base/TextFormat.h"
#include "eventloop/ServingWait.h"

#include <cstdio>

TerminalView::TerminalView(Format format, int fd, std::function<void()> afterTick,
                           size_t outputBound)
    : format_(format), afterTick_(std::move(afterTick)),
      output_(
          fd, [format](long long lines) { return droppedNote(format, lines); }, outputBound) {
    if (Journal::isJournalStream(fd)) {
        journal_ = std::make_unique<Journal>();
    }
}

// The runner hands a status after each press, before any record, and after each tick.
void TerminalView::showStatus(const RunStatus& status) {
    // Kept even without a record, so a mode started but not yet ticked ends with "no tick ran" and
    // exit status 1.
    last_ = status;
    if (!status.lastRecord) {
        return;
    }
    ++ticks_;
    std::string line = format_ == Format::Json ? status.lastRecord->toJson() : tickLine(status);
    if (!journal_ || !journalTick(*journal_, line, *status.lastRecord)) {
        output_.writeLine(line + "\n");
    }
    // Comes last, so the callback already finds this tick counted and its line handed on.
    if (afterTick_) {
        afterTick_();
    }
}

int TerminalView::wait(pollfd* fds, nfds_t count, int timeoutMs,
                       const std::function<void()>& whileWaiting) {
    return ServingWait::poll(fds, count, timeoutMs, whileWaiting);
}

void TerminalView::finish() {
    std::string text;
    if (format_ == Format::Text) {
        text = summary(last_);
        // The total for the whole run, unlike the stream's own note, which covers the lines
        // dropped since the last one.
        if (output_.dropped() > 0) {
            text += droppedWords(output_.dropped()) + "\n";
        }
    }
    // Line by line, as the stream would have made entries of it.
    while (journal_ && !text.empty()) {
        // The summary opens with a line break, so the first piece is empty. Without a further
        // break, end is npos and substr takes all that is left.
        size_t end = text.find('\n');
        if (!journal_->send(std::string_view(text).substr(0, end), Journal::Priority::Info)) {
            break;
        }
        // Erased only once the journal took the line, so a refused line and those after it remain
        // in text for the stream below.
        text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    output_.finish(text);
}

int TerminalView::exitStatus() const {
    // The conditions bind before the ?:, so 0 needs an open output, a record and an ok outcome
    // together.
    return !output_.closed() && last_.lastRecord && last_.lastRecord->outcome.ok ? 0 : 1;
}

std::string TerminalView::tickLine(const RunStatus& status) {
    if (!status.lastRecord) {
        return "";
    }
    const TickRecord& record = *status.lastRecord;
    std::string line = RunStatus::clockTime(record.time) + "  " + record.mode + "  " +
                       (record.outcome.ok ? std::string("ok") : status.lastTick) + "  " +
                       RunStatus::duration(record.ms);
    // An empty score leaves the state out as well.
    if (!status.score.empty()) {
        line += "  " + status.state + " " + status.score;
    }
    // Last, so that the fields before stand where they always stood.
    if (!record.outcome.ok && !status.next.empty()) {
        line += "  next: " + status.next;
    }
    return line;
}

std::string TerminalView::summary(const RunStatus& status) {
    std::string text = "\n--- " + status.target + " ---\n";
    if (!status.lastRecord) {
        return text + "no tick ran\n";
    }
    return text + status.counts + "\n" + status.latency + "\n" + status.outage + "\n";
}

std::string TerminalView::droppedWords(long long lines) {
    return TextFormat::format("%lld line%s dropped while the output was not read", lines,
                              lines == 1 ? "" : "s");
}

std::string TerminalView::droppedNote(Format format, long long lines) {
    std::string note = "netcheck: " + droppedWords(lines);
    if (format == Format::Json) {
        // The note goes in unescaped, so droppedWords must stay free of quotes, backslashes and
        // control characters for the line to remain valid JSON.
        return TextFormat::format("{\"dropped\":%lld,\"note\":\"%s\"}\n", lines, note.c_str());
    }
    return note + "\n";
}

bool TerminalView::journalTick(Journal& journal, std::string_view line, const TickRecord& record) {
    // An int takes at most 11 characters and the NUL, so 16 bytes hold any attempt. The views
    // below borrow from this buffer and from the record, and both outlive the send.
    char attempt[16];
    std::snprintf(attempt, sizeof attempt, "%d", record.attempt);
    std::string_view mode = record.mode;
    std::string_view host = record.host;
    std::string_view run = record.run;
    if (record.outcome.ok) {
        return journal.send(line, Journal::Priority::Info,
                            {{"NETCHECK_MODE", mode},
                             {"NETCHECK_HOST", host},
                             {"NETCHECK_RUN", run},
                             {"NETCHECK_ATTEMPT", attempt}});
    }
    // A failure without a class is filed under Other, so NETCHECK_CLASS is there for every failed
    // tick.
    return journal.send(line, Journal::Priority::Warning,
                        {{"NETCHECK_MODE", mode},
                         {"NETCHECK_HOST", host},
                         {"NETCHECK_RUN", run},
                         {"NETCHECK_ATTEMPT", attempt},
                         {"NETCHECK_CLASS",
                          failureClassName(record.outcome.failure.value_or(FailureClass::Other))}});
}
