#pragma once

#include "FileLines.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// What a day file can be instead of a regular file, for tests that check it is left alone.
struct NotRegularFile {
    const char* name;
    std::string problem; // as RegularFile names it
    // Makes it at the day file's path; outside is a folder of NotRegularTargets. False: not made.
    std::function<bool(const std::filesystem::path& day, const std::filesystem::path& outside)>
        make;

    // The device only for root (mknod needs CAP_MKNOD): a package build runs as a user.
    static std::vector<NotRegularFile> kinds() {
        using Path = const std::filesystem::path&;
        std::vector<NotRegularFile> kinds = {
            {"a FIFO", "is a FIFO", [](Path day, Path) { return mkfifo(day.c_str(), 0600) == 0; }},
            {"a link to a file beside it", "is a symbolic link",
             [](Path day, Path) { return symlink("beside", day.c_str()) == 0; }},
            {"a link to a file outside the folder", "is a symbolic link",
             [](Path day, Path outside) {
                 return symlink((outside / "kept").c_str(), day.c_str()) == 0;
             }},
            {"a dangling link", "is a symbolic link",
             [](Path day, Path outside) {
                 return symlink((outside / "missing").c_str(), day.c_str()) == 0;
             }},
            {"a folder", "is a folder",
             [](Path day, Path) { return mkdir(day.c_str(), 0700) == 0; }},
        };
        if (geteuid() == 0) {
            kinds.push_back(
                {"a device (/dev/null's numbers)", "is a character device", [](Path day, Path) {
                     return mknod(day.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                 }});
        }
        return kinds;
    }
};

// Where a write through such a day file would land: a file beside it in the records' folder
// and one in a folder outside, each holding "x", and a missing file outside that a dangling
// link names. Makes both folders.
class NotRegularTargets {
  public:
    NotRegularTargets(const std::filesystem::path& records, const std::filesystem::path& outside)
        : beside_(records / "beside"), kept_(outside / "kept"), missing_(outside / "missing") {
        std::filesystem::create_directories(records);
        std::filesystem::create_directories(outside);
        std::ofstream(beside_) << "x\n";
        std::ofstream(kept_) << "x\n";
    }

    // Nothing was written to any of them, and nothing was made where the dangling link points.
    bool untouched() const {
        const std::vector<std::string> made = {"x"};
        return linesOf(beside_) == made && linesOf(kept_) == made &&
               !std::filesystem::exists(missing_);
    }

  private:
    std::filesystem::path beside_;
    std::filesystem::path kept_;
    std::filesystem::path missing_;
};
