#include "RecordFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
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

bool RecordFile::open(const std::string& name) {
    if (fd_ >= 0 && name == openName_) {
        return true;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    std::error_code made;
    std::filesystem::create_directories(folder_, made);
    std::string path = folder_ + "/" + name;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    openName_ = name;
    return true;
}

bool RecordFile::append(const TickRecord& record) {
    if (!open(fileName(record.time))) {
        return false;
    }
    std::string line = record.toJson();
    line.push_back('\n');
    ssize_t written = write(fd_, line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) {
        error_ = folder_ + "/" + openName_ + ": " +
                 (written < 0 ? std::strerror(errno) : "the line was written only in part");
        return false;
    }
    return true;
}

void RecordFile::removeOld(std::chrono::system_clock::time_point now) {
    // Names sort as dates do: everything below the oldest kept day's name goes.
    std::string oldestKept = fileName(now - std::chrono::hours(24 * keptDays));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        std::string name = entry.path().filename().string();
        if (name.size() == oldestKept.size() && name.starts_with("ticks-") &&
            name.ends_with(".jsonl") && name < oldestKept) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}
