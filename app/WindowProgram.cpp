#include "app/WindowProgram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

int WindowProgram::exec(char** argv) {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "netcheck: cannot find the window program: /proc/self/exe: %s\n",
                     error.message().c_str());
        return 1;
    }
    const char* name = "netcheck-window";
    std::filesystem::path candidates[] = {
        self.parent_path() / name,
        self.parent_path().parent_path() / "libexec" / "netcheck" / name,
    };
    for (const auto& path : candidates) {
        if (access(path.c_str(), X_OK) == 0) {
            execv(path.c_str(), argv);
            std::fprintf(stderr, "netcheck: cannot start the window program %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // One that is there but may not be run is named as such: "missing" would send whoever
    // reads this to look for a file that is in its place.
    for (const auto& path : candidates) {
        if (std::filesystem::exists(path, error)) {
            std::fprintf(stderr, "netcheck: the window program %s is not executable\n",
                         path.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "netcheck: the window program is missing: neither %s nor %s\n",
                 candidates[0].c_str(), candidates[1].c_str());
    return 1;
}
