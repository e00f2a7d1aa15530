#pragma once

#include "Process.h"

#include <memory>
#include <string>

// An Xvfb of the test's own on the first free display, which it finds itself (-displayfd).
class XServer {
  public:
    // screen: WIDTHxHEIGHTxDEPTH. Throws when the server does not start.
    explicit XServer(const std::string& screen);
    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    std::unique_ptr<Process> process_;
    std::string display_;
};
