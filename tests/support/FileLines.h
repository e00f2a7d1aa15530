#pragma once

#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

// The lines of a stream, without their line breaks.
inline std::vector<std::string> linesOf(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of a text file.
inline std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return linesOf(in);
}

// The lines of a text.
inline std::vector<std::string> linesOfText(const std::string& text) {
    std::istringstream in(text);
    return linesOf(in);
}
