#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A terminal of the test's own, as a person's shell has one: a program's standard output and
// error go to its terminal end, and the test reads what the screen would show from the other.
class PseudoTerminal {
  public:
    PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The end a program writes to, until the test lets it go.
    int terminal() const { return terminal_.get(); }
    // Once the program has it: the screen then ends when the program's last copy closes.
    void releaseTerminal() { terminal_ = FileDescriptor(); }

    // The next line shown, without its "\r\n"; none when the deadline passed or the terminal
    // was closed by everyone who held it.
    std::optional<std::string> line(std::chrono::milliseconds deadline);
    // Every further line until the terminal is closed or the deadline passes.
    std::vector<std::string> rest(std::chrono::milliseconds deadline);

  private:
    FileDescriptor screen_;
    FileDescriptor terminal_;
    std::string buffer_;
};
