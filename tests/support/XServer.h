#pragma once

#include "Process.h"

#include <memory>
#include <string>

// An Xvfb of the test's own on the first free display, which it finds itself (-displayfd),
// once it answers an X client there.
class XServer {
  public:
    // screen: WIDTHxHEIGHTxDEPTH. Throws when the server does not start or never answers.
    explicit XServer(const std::string& screen);
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    // Starts Xvfb; its display number.
    std::string start(const std::string& screen);

    std::unique_ptr<Process> process_;
    std::string display_;
};
