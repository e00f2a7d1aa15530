#pragma once

#include "base/FileDescriptor.h"
#include "model/TickRecord.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The record of every tick: one JSON object per line, one file per UTC day,
// FOLDER/ticks-YYYY-MM-DD.jsonl. Each line is appended with a single write to a file opened for
// appending, so a crash never leaves half a line and two running copies never interleave
// inside one. A day's file stops growing at longestFile; records resume in the next day's.
// Only a regular file itself is ever written or removed: a day file that is a link, a FIFO, a
// device or a folder is left alone.
class RecordFile {
  public:
    // The folder is made (with its parents) when the first record is written.
    explicit RecordFile(std::string folder);
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // $XDG_STATE_HOME/netcheck, or ~/.local/state/netcheck when that is unset.
    static std::string defaultFolder();
    // The service's (netcheck@.service: its state directory's netcheck/), which root and the
    // group netcheck may read.
    static constexpr const char* serviceFolder = "/var/lib/netcheck/netcheck";
    static std::string fileName(std::chrono::system_clock::time_point time);
    static constexpr int keptDays = 14;
    static constexpr int64_t longestFile = int64_t{64} << 20;

    enum class Appended {
        Written,
        // The day file open had been removed (RemadeFolder: with its folder): both are made
        // again and the line is written there.
        RemadeFile,
        RemadeFolder,
        ReachedCap, // the line would take the day's file past longestFile: it is not written
        AtCap,      // the day's file had reached longestFile before: the line is not written
        // The day file is not a regular file (error() says what it is): the line is not
        // written. NotRegular the first time, StillNotRegular while it stays the same.
        NotRegular,
        StillNotRegular,
        Failed, // error() says why
    };
    // Appends the record to the file of its time's UTC day. The first record of a day (and the
    // first of all) removes the day files that have grown too old by then (removed() names
    // them).
    Appended append(const TickRecord& record);
    // Removes the day files grown too old when now's day is written, and returns their names.
    // A day file goes when its day is more than keptDays before now's and it is not one of the
    // keptDays newest day files that hold records beside now's: a clock that steps, however
    // far, never removes the most recent days' records.
    std::vector<std::string> removeOld(std::chrono::system_clock::time_point now);

    const std::string& folder() const { return folder_; }
    // The day file the last record went to, or was meant for.
    std::string path() const { return folder_ + "/" + openName_; }
    const std::string& error() const { return error_; }
    // The day files the last append removed as too old.
    const std::vector<std::string>& removed() const { return removed_; }

  private:
    // Makes the folder and opens the day file path() names; what append returns when it cannot.
    std::optional<Appended> open();

    std::string folder_;
    std::string openName_;
    std::chrono::sys_days openDay_{}; // the UTC day openName_ names
    FileDescriptor fd_;
    bool full_ = false; // the open file has reached longestFile
    // The last line went in only in part: the next one starts on a line of its own.
    bool broken_ = false;
    bool folderMade_ = false; // the last open made the folder
    std::string error_;
    std::string refused_; // what the day file is instead of a regular one, once said
    std::vector<std::string> removed_;
};
