// The password file read in libpq's place, over files of 1 MB, 10 MB, 16 MiB (the largest it
// reads) and 100 MB, each of two shapes: short lines with the key's line last (the whole file
// read), and one line without a line break (a truncated or hostile file). The sizes are taken
// in turns, so that each meets the same load. Linear: 10 MB takes about ten times 1 MB; 100 MB
// is given up on at once.
#include "bench/BenchStats.h"
#include "pgsession/PasswordFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const PasswordFile::Key key{"db.example", "5433", "votes", "me"};

// Lines for other users, then the key's, just under size bytes in all.
std::string lines(size_t size) {
    std::string text;
    text.reserve(size);
    for (int i = 0; text.size() + 80 < size; ++i) {
        text += "db.example:5433:votes:other" + std::to_string(i) + ":x\n";
    }
    return text + "db.example:5433:votes:me:secret\n";
}

} // namespace

int main() {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("netcheck-password-file-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct File {
        std::string name;
        std::string path;
    };
    std::vector<File> files;
    for (size_t size : {size_t{1000000}, size_t{10000000}, size_t{16} << 20, size_t{100000000}}) {
        double megabytes = static_cast<double>(size) / 1e6;
        char label[32];
        std::snprintf(label, sizeof label, "%.1f MB", megabytes);
        for (bool oneLine : {false, true}) {
            std::string path =
                (folder / (std::to_string(size) + (oneLine ? "-one" : "-lines"))).string();
            std::ofstream(path) << (oneLine ? std::string(size, 'a') : lines(size));
            std::filesystem::permissions(path, std::filesystem::perms(0600));
            files.push_back(
                {std::string(label) + (oneLine ? ", one line" : ", short lines"), path});
        }
    }
    // The warnings a hostile file draws go to standard error, as in a run.
    const int rounds = 9;
    std::vector<std::vector<double>> times(files.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
            times[i].push_back(
                BenchStats::time(1, [&] { PasswordFile::lookup(files[i].path, key); })[0]);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        BenchStats::print("lookup, " + files[i].name + ", median of 9",
                          BenchStats::median(times[i]) / 1000, "ms");
        BenchStats::print("lookup, " + files[i].name + ", worst of 9",
                          BenchStats::max(times[i]) / 1000, "ms (target well under 2000)");
    }
    // Files 0 and 2 are 1 MB and 10 MB of short lines, both read whole.
    BenchStats::print("10 MB / 1 MB of short lines (linear: about 10)",
                      BenchStats::median(times[2]) / BenchStats::median(times[0]), "");
    std::filesystem::remove_all(folder);
    BenchStats::printLoad();
    return 0;
}
