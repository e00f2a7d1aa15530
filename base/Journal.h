#pragma once

#include "base/FileDescriptor.h"

#include <initializer_list>
#include <string>
#include <string_view>

// The journal's own socket (systemd-journald's native protocol): an entry is one datagram of
// fields, the message among them, so that a reader can match on a field (journalctl
// NETCHECK_CLASS=timeout) or a priority (-p warning) instead of searching the text. Sent without
// waiting: a journal that is gone, full or slow refuses the entry at once and the caller writes
// the line where it always did.
class Journal {
  public:
    struct Field {
        std::string_view name; // upper-case letters, digits and '_', not starting with '_'
        std::string_view value;
    };
    // syslog's levels, as PRIORITY holds them.
    enum class Priority { Warning = 4, Notice = 5, Info = 6, Debug = 7 };

    static constexpr const char* socketPath = "/run/systemd/journal/socket";

    explicit Journal(std::string path = socketPath);

    // Whether fd is the stream systemd connected to the journal: JOURNAL_STREAM names its
    // device and inode. A descriptor pointed elsewhere since (a shell's redirection) is not.
    static bool isJournalStream(int fd);

    // One entry: the message, its priority, the program's name as SYSLOG_IDENTIFIER (as the
    // stream gave it), then the fields. False when the journal did not take it; error() says why.
    bool send(std::string_view message, Priority priority,
              std::initializer_list<Field> fields = {});
    // The datagram of an entry: NAME=value lines, or for a value with a line break in it the
    // name, a line break, its length as 64-bit little-endian and the value.
    static std::string entry(std::string_view message, Priority priority,
                             std::initializer_list<Field> fields);

    const std::string& path() const { return path_; }
    // The errno of the last entry refused, 0 when the last one was taken.
    int error() const { return error_; }

  private:
    std::string path_;
    FileDescriptor socket_;
    int error_ = 0;
};
