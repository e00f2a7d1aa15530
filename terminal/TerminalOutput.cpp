/*
 * Hands lines to the stream and, after each write or flush, checks whether bytes still wait; while
 * they do, a Qt notifier calls flush whenever the descriptor turns writable.
 */
#include "terminal/TerminalOutput.h"

#include <QSocketNotifier>

TerminalOutput::TerminalOutput(int fd, Note note, size_t bound)
    : stream_(fd, std::move(note), bound) {}

TerminalOutput::~TerminalOutput() = default;

void TerminalOutput::writeLine(const std::string& line) {
    stream_.writeLine(line);
    watch();
}

void TerminalOutput::finish(const std::string& text) {
    stream_.finish(text, endWait);
    writable_.reset();
}

void TerminalOutput::flush() {
    stream_.flush();
    watch();
}

void TerminalOutput::watch() {
    bool waiting = !stream_.closed() && stream_.pending() > 0;
    if (waiting && !writable_) {
        writable_ = std::make_unique<QSocketNotifier>(stream_.fd(), QSocketNotifier::Write);
        QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { flush(); });
    }
    // Off when nothing waits, or a writable descriptor would keep waking the main loop.
    if (writable_) {
        writable_->setEnabled(waiting);
    }
}
