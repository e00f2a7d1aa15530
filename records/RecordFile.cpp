/*
 * Turns each tick record into one JSON line in the file of its UTC day, and deletes old day files
 * when the day changes. An append first settles the day, then checks that its descriptor still
 * leads to a linked file, reopens if needed, and only then measures and writes. The flags for a
 * full or partly written file belong to the file now open, so they are cleared whenever the day
 * changes or that file has been unlinked.
 */
#include "records/RecordFile.h"

#include "base/RegularFile.h"

#include <algorithm>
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

// Only length, prefix and suffix are compared, so the characters between them need not be digits.
bool isDayFile(const std::string& name, const std::string& someDay) {
    return name.size() == someDay.size() && name.starts_with("ticks-") && name.ends_with(".jsonl");
}

} // namespace

RecordFile::RecordFile(std::string folder) : folder_(std::move(folder)) {}

std::string RecordFile::defaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is passed over in favour of HOME, so the folder never depends on
    // the working directory through it.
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

std::optional<RecordFile::Appended> RecordFile::open() {
    std::error_code made;
    // True only when this call created the folder, which lets append tell RemadeFolder from
    // RemadeFile.
    folderMade_ = std::filesystem::create_directories(folder_, made);
    if (made) {
        error_ = folder_ + ": " + made.message();
        return Appended::Failed;
    }
    RegularFile::Opened opened = RegularFile::open(path(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (opened.fd.valid()) {
        fd_ = std::move(opened.fd);
        refused_.clear();
        return std::nullopt;
    }
    if (RegularFile::kindOf(path()).empty()) {
        error_ = path() + ": " + opened.problem;
        return Appended::Failed;
    }
    error_ = path() + " " + opened.problem;
    // The last refusal is remembered, so a lasting problem is announced once; a different problem
    // is announced anew.
    if (refused_ == opened.problem) {
        return Appended::StillNotRegular;
    }
    refused_ = opened.problem;
    return Appended::NotRegular;
}

RecordFile::Appended RecordFile::append(const TickRecord& record) {
    removed_.clear();
    // The day's name is made only when the day changes.
    auto day = std::chrono::floor<std::chrono::days>(record.time);
    if (openName_.empty() || day != openDay_) {
        openDay_ = day;
        // Closing here forces the reopening below under the new name. After a failed open the
        // descriptor stays invalid, so each later append tries again.
        fd_ = FileDescriptor();
        openName_ = fileName(record.time);
        full_ = false;
        broken_ = false;
        refused_.clear();
        removed_ = removeOld(record.time);
    }
    struct stat status {};
    bool remade = false;
    // An open descriptor outlives its name, so a link count of 0 reveals the deletion. The same
    // call refreshes the size used for the cap.
    if (fd_.valid() && fstat(fd_.get(), &status) == 0 && status.st_nlink == 0) {
        // Removed while open, perhaps with its folder: what went there nobody could read.
        fd_ = FileDescriptor();
        full_ = false;
        broken_ = false;
        remade = true;
    }
    if (!fd_.valid()) {
        if (std::optional<Appended> failed = open()) {
            return *failed;
        }
        fstat(fd_.get(), &status);
    }
    if (full_) {
        return Appended::AtCap;
    }
    std::string line = record.toJson();
    if (broken_) {
        line.insert(line.begin(), '\n');
    }
    line.push_back('\n');
    // The cap is 67108864 bytes: at 67108800, a line of 64 bytes still fits and one of 65 does
    // not. Once full_ is set, even shorter lines are refused.
    if (status.st_size + static_cast<int64_t>(line.size()) > longestFile) {
        full_ = true;
        return Appended::ReachedCap;
    }
    ssize_t written = write(fd_.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        // A full disk takes what fits. The part stays, for nothing written is taken back, and
        // the next line begins on a line of its own instead of joining it.
        broken_ = broken_ || written > 0;
        error_ = path() + ": " +
                 (written < 0 ? std::strerror(errno) : "the line was written only in part");
        return Appended::Failed;
    }
    broken_ = false;
    if (remade) {
        return folderMade_ ? Appended::RemadeFolder : Appended::RemadeFile;
    }
    return Appended::Written;
}

std::vector<std::string> RecordFile::removeOld(std::chrono::system_clock::time_point now) {
    const std::string writing = fileName(now);
    // Names sort as dates do: only names below the oldest kept day's may go.
    const std::string oldestKept = fileName(now - std::chrono::hours(24 * keptDays));
    struct Day {
        std::string name;
        bool holdsRecords;
    };
    std::vector<Day> days;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        std::error_code status;
        // symlink_status does not follow links, so a link to a regular file is skipped too.
        if (name == writing || !isDayFile(name, writing) ||
            entry->symlink_status(status).type() != std::filesystem::file_type::regular) {
            continue;
        }
        uintmax_t size = entry->file_size(status);
        // An empty file, or one whose size cannot be read, takes none of the kept places.
        days.push_back({std::move(name), !status && size > 0});
    }
    // Newest first, so that the count below holds the newer files at each step.
    std::sort(days.begin(), days.end(), [](const Day& a, const Day& b) { return a.name > b.name; });
    std::vector<std::string> removed;
    int newer = 0; // day files holding records that are newer, the one written aside
    for (const Day& day : days) {
        bool kept = day.holdsRecords && newer < keptDays;
        newer += day.holdsRecords ? 1 : 0;
        if (!kept && day.name < oldestKept && ::unlink((folder_ + "/" + day.name).c_str()) == 0) {
            removed.push_back(day.name);
        }
    }
    // Back to oldest first for the caller.
    std::reverse(removed.begin(), removed.end());
    return removed;
}
