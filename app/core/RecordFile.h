#pragma once

#include "TickRecord.h"

#include <chrono>
#include <string>

// The record of every tick: one JSON object per line, one file per UTC day,
// FOLDER/ticks-YYYY-MM-DD.jsonl. Each line is appended with a single write to a file opened for
// appending, so a crash never leaves half a line and two running copies never interleave
// inside one.
class RecordFile {
  public:
    // The folder is made (with its parents) when the first record is written.
    explicit RecordFile(std::string folder);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // $XDG_STATE_HOME/netcheck, or ~/.local/state/netcheck when that is unset.
    static std::string defaultFolder();
    static std::string fileName(std::chrono::system_clock::time_point time);
    static constexpr int keptDays = 14;

    // False when the line could not be written; error() says why.
    bool append(const TickRecord& record);
    // Removes the day files older than keptDays before now's UTC day.
    void removeOld(std::chrono::system_clock::time_point now);

    const std::string& folder() const { return folder_; }
    const std::string& error() const { return error_; }

  private:
    bool open(const std::string& name);

    std::string folder_;
    std::string openName_;
    int fd_ = -1;
    std::string error_;
};
