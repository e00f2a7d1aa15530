#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The lines of a text file, without their line breaks.
inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
