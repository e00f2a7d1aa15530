#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A change to the test's own network namespace (routes, rules, links) for one case, made by
// commands of ip(8) and undone when the case ends however it went, so that a failing case
// leaves the next one the namespace as it found it.
class NamespaceChange {
  public:
    NamespaceChange(const std::vector<std::string>& apply, std::vector<std::string> undo)
        : undo_(std::move(undo)) {
        for (const std::string& command : apply) {
            EXPECT_EQ(shell(command), 0) << command;
        }
    }
    ~NamespaceChange() {
        for (const std::string& command : undo_) {
            EXPECT_EQ(shell(command), 0) << command;
        }
    }
    NamespaceChange(const NamespaceChange&) = delete;
    NamespaceChange& operator=(const NamespaceChange&) = delete;

    // Runs a command through the shell; its exit status.
    static int shell(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

  private:
    std::vector<std::string> undo_;
};
