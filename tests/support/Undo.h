#pragma once

#include "Command.h"

#include <exception>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Runs a command at the end of the scope, also when the test fails: the undoing of a change the
// test made to the system (an interface, a route).
class Undo {
  public:
    explicit Undo(std::vector<std::string> undo) : undo_(std::move(undo)) {}
    ~Undo() {
        try {
            Command::run(undo_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

  private:
    std::vector<std::string> undo_;
};
