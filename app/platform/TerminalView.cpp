#include "platform/TerminalView.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

TerminalView::TerminalView(Format format, int fd, std::function<void()> afterTick)
    : format_(format), fd_(fd), afterTick_(std::move(afterTick)) {}

// The runner hands a status after each press, before any record, and after each tick.
void TerminalView::showStatus(const PanelStatus& status) {
    last_ = status;
    if (!status.lastRecord) {
        return;
    }
    ++ticks_;
    write((format_ == Format::Json ? status.lastRecord->toJson() : tickLine(status)) + "\n");
    if (afterTick_) {
        afterTick_();
    }
}

void TerminalView::finish() {
    if (format_ == Format::Text) {
        write(summary(last_));
    }
}

int TerminalView::exitStatus() const {
    return !closed_ && last_.lastRecord && last_.lastRecord->outcome.ok ? 0 : 1;
}

std::string TerminalView::tickLine(const PanelStatus& status) {
    if (!status.lastRecord) {
        return "";
    }
    const TickRecord& record = *status.lastRecord;
    std::string line = PanelStatus::clockTime(record.time) + "  " + record.mode + "  " +
                       (record.outcome.ok ? std::string("ok") : status.lastTick) + "  " +
                       PanelStatus::duration(record.ms);
    if (!status.score.empty()) {
        line += "  " + status.state + " " + status.score;
    }
    return line;
}

std::string TerminalView::summary(const PanelStatus& status) {
    std::string text = "\n--- " + status.target + " ---\n";
    if (!status.lastRecord) {
        return text + "no tick ran\n";
    }
    return text + status.counts + "\n" + status.latency + "\n" + status.outage + "\n";
}

// One write per line where the descriptor takes it whole, so a reader never sees half a line
// while the next tick runs.
void TerminalView::write(const std::string& text) {
    size_t done = 0;
    while (!closed_ && done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            closed_ = true; // EPIPE when the reader has gone; any other failure ends it too
        }
    }
}

} // namespace platform
