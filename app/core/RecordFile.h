#pragma once

#include "TickRecord.h"

#include <chrono>
#include <cstdint>
#include <string>

// The record of every tick: one JSON object per line, one file per UTC day,
// FOLDER/ticks-YYYY-MM-DD.jsonl. Each line is appended with a single write to a file opened for
// appending, so a crash never leaves half a line and two running copies never interleave
// inside one. A day's file stops growing at longestFile; records resume in the next day's.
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
    static constexpr int64_t longestFile = int64_t{64} << 20;

    enum class Appended {
        Written,
        ReachedCap, // the line would take the day's file past longestFile: it is not written
        AtCap,      // the day's file had reached longestFile before: the line is not written
        Failed,     // error() says why
    };
    // Appends the record to the file of its time's UTC day. The first record of a day (and the
    // first of all) removes the day files that have grown too old by then.
    Appended append(const TickRecord& record);
    // Removes the day files older than keptDays before now's UTC day.
    void removeOld(std::chrono::system_clock::time_point now);

    const std::string& folder() const { return folder_; }
    // The day file the last record went to, or was meant for.
    std::string path() const { return folder_ + "/" + openName_; }
    const std::string& error() const { return error_; }

  private:
    bool open(std::chrono::system_clock::time_point time);

    std::string folder_;
    std::string openName_;
    int fd_ = -1;
    bool full_ = false; // the open file has reached longestFile
    // The last line went in only in part: the next one starts on a line of its own.
    bool broken_ = false;
    std::string error_;
};
