#pragma once

#include <functional>
#include <string>

// What a piece of code writes to the process's standard error.
class StandardError {
  public:
    // Everything written to standard error while f runs.
    static std::string of(const std::function<void()>& f);
};
