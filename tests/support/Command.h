#pragma once

#include <string>
#include <vector>

// Runs a program (no shell) and gives its standard output; throws when it exits non-zero.
class Command {
  public:
    static std::string run(const std::vector<std::string>& argv);
};
