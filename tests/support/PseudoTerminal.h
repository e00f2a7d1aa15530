#pragma once

#include "base/FileDescriptor.h"

// A terminal of the test's own, as a person's shell has one: a program's standard output and
// error go to its terminal end, and the test reads what the screen would show from the other.
class PseudoTerminal {
  public:
    PseudoTerminal();

    // What the screen shows is read here.
    int screen() const { return screen_.get(); }
    // The end a program writes to, until the test lets it go.
    int terminal() const { return terminal_.get(); }
    // Once the program has it: the screen then reads as ended (EIO) when the program's last
    // copy closes.
    void releaseTerminal() { terminal_ = FileDescriptor(); }

  private:
    FileDescriptor screen_;
    FileDescriptor terminal_;
};
