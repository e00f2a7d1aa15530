/*
 * Appends tick records to one file per UTC day and deletes day files past their age. append() lets
 * open() choose the file from the record's own time, then checks the size cap and writes the line
 * in one call. The descriptor, full_ and broken_ all describe the file named by openName_, so
 * open() renews them together when the name changes.
 */
#include "RecordFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::tm utcDay(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

} // namespace

RecordFile::RecordFile(std::string folder) : folder_(std::move(folder)) {}

RecordFile::~RecordFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string RecordFile::defaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty XDG_STATE_HOME is passed over as if it were unset.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/netcheck";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/netcheck";
}

std::string RecordFile::fileName(std::chrono::system_clock::time_point time) {
    std::tm utc = utcDay(time);
    char name[32];
    std::strftime(name, sizeof name, "ticks-%Y-%m-%d.jsonl", &utc);
    return name;
}

bool RecordFile::open(std::chrono::system_clock::time_point time) {
    std::string name = fileName(time);
    if (name == openName_ && fd_ >= 0) {
        return true;
    }
    // A new name means another day or the first record: old files go, and the states of the
    // previous file no longer apply. A retry after a failed open has the same name and skips this.
    if (name != openName_) {
        removeOld(time);
        full_ = false;
        broken_ = false;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    openName_ = name;
    std::error_code made;
    std::filesystem::create_directories(folder_, made);
    fd_ = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = path() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

RecordFile::Appended RecordFile::append(const TickRecord& record) {
    if (!open(record.time)) {
        return Appended::Failed;
    }
    if (full_) {
        return Appended::AtCap;
    }
    std::string line = broken_ ? "\n" : "";
    line += record.toJson();
    line.push_back('\n');
    struct stat st {};
    // The size is asked of the file itself, so bytes written by an earlier process or another copy
    // count too. A line that ends exactly at longestFile still fits.
    if (fstat(fd_, &st) == 0 && st.st_size + static_cast<int64_t>(line.size()) > longestFile) {
        full_ = true;
        return Appended::ReachedCap;
    }
    ssize_t written = write(fd_, line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        // A full disk takes what fits. The part stays, for nothing written is taken back, and
        // the next line begins on a line of its own instead of joining it.
        broken_ = broken_ || written > 0;
        error_ = path() + ": " +
                 (written < 0 ? std::strerror(errno) : "the line was written only in part");
        return Appended::Failed;
    }
    broken_ = false;
    return Appended::Written;
}

void RecordFile::removeOld(std::chrono::system_clock::time_point now) {
    // Names sort as dates do: everything below the oldest kept day's name goes.
    std::string oldestKept = fileName(now - std::chrono::hours(24 * keptDays));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        std::string name = entry.path().filename().string();
        // Length, start and end must all match, so files of other names stay. With 14 kept days,
        // on the 20th the file of the 6th stays and that of the 5th goes.
        if (name.size() == oldestKept.size() && name.starts_with("ticks-") &&
            name.ends_with(".jsonl") && name < oldestKept) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}
