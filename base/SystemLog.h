#pragma once

#include <functional>
#include <string>
#include <string_view>

// The system log: one line per message on standard error, prefixed with the local time,
// the process name and pid:tid, and the same message to syslog unless standard error is
// already the journal (or there is no syslog socket, /dev/log, when the first line is written).
// Where standard error is the journal, the line goes to the journal's own socket instead, the
// same text at the same priority, so that the entries of the terminal's tick lines, which carry
// fields, keep their place among them (see Journal). A program whose terminal shows lines of
// its own may keep the log off it (setQuietTerminal): then, while standard error is a terminal
// and syslog takes the messages, they go to syslog only. Observers see the message as it was
// given. Any thread may log.
//
// Standard error never holds the caller (see StandardStream): a reader that does not read (a
// terminal stopped with Ctrl-S, a pipe nobody reads) leaves lines waiting, up to 64 KiB, for a
// later line (there is no event loop down here) or the program's end to write them; beyond
// that whole lines are dropped from standard error, not from syslog, and once the reader has
// taken what waited one line says how many: "12 log lines dropped while standard error was
// not read".
class SystemLog {
  public:
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void write(std::string_view message);
    // The message as it is written: a message from outside (a server's error text) cannot
    // forge a line or flood the log. Further lines are indented with a tab (unless they already
    // are), other control characters (C1 too) and bytes that are not UTF-8 are written as \xHH,
    // trailing line breaks are dropped, and where the written text would pass longestMessage
    // bytes the rest is left out with a marker saying how much.
    static std::string printable(std::string_view message);
    static constexpr size_t longestMessage = 4096;
    // The line standard error gets for a printable message: the prefix, the message, a line
    // break.
    static std::string line(std::string_view printableMessage);

    // Whether a terminal on standard error is kept free of the log while syslog takes it; off
    // at start. Elsewhere (a pipe, a file, the journal, no syslog socket) nothing changes.
    static void setQuietTerminal(bool quiet);

    // Sees every message (without prefix) after it has been written; for tests and tools.
    using Observer = std::function<void(const std::string& message)>;
    static void setObserver(Observer observer);
};
