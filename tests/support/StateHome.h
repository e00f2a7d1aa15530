#pragma once

#include "records/RecordFile.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

// A state folder of the test's own as XDG_STATE_HOME, removed at the end: never the user's.
struct StateHome {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("netcheck-state-" + std::to_string(getpid()));
    std::filesystem::path records = path / "netcheck";
    std::optional<std::string> before;

    StateHome() {
        if (const char* home = std::getenv("XDG_STATE_HOME")) {
            before = home;
        }
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(records);
        setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateHome() {
        if (before) {
            setenv("XDG_STATE_HOME", before->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        std::filesystem::remove_all(path);
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

    // The record file as the program makes it.
    static std::shared_ptr<RecordFile> file() {
        return std::make_shared<RecordFile>(RecordFile::defaultFolder());
    }
    // The lines of one day file.
    std::vector<std::string> lines(const std::string& name) const {
        std::ifstream in(records / name);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    // The lines of every day file, the days in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> out;
        for (const std::string& name : names) {
            std::vector<std::string> day = lines(name);
            out.insert(out.end(), day.begin(), day.end());
        }
        return out;
    }
};
