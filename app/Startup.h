#pragma once

#include "app/CommandLine.h"
#include "metrics/TickMetrics.h"

#include <functional>
#include <memory>

// What both programs (the terminal's netcheck and the window's netcheck-window) do with their
// command line: the report, the help, the version and the errors are answered here; a run gets
// its metrics server first, so that an address it cannot have ends the program at once.
class Startup {
  public:
    using Run = std::function<int(const CommandLine::Launch& launch,
                                  const std::shared_ptr<TickMetrics>& metrics)>;
    // The exit status: the answer's, or the run's.
    static int main(const CommandLine::Outcome& command, const Run& run);
};
