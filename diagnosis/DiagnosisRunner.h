#pragma once

#include "base/PollFunction.h"
#include "diagnosis/DiagnosisLadder.h"

#include <functional>
#include <string>

// Walks the diagnosis ladder once against the test host with the real parts: the kernel's
// route, TCP connects, libcurl's GET, a database session through the login relay. Each layer
// waits at most its own limit.
class DiagnosisRunner {
  public:
    // Called after each layer with the ladder so far.
    using StepDone = std::function<void(const DiagnosisLadder&)>;

    // Every wait on the network goes through wait.
    static DiagnosisLadder run(const std::string& host, const PollFunction& wait = ::poll,
                               const StepDone& stepDone = {});

    // How long the path's TCP check waits when the probes find no end.
    static constexpr double pathCheckSeconds = 0.5;

  private:
    // The path layer: PathTracer's walk, and the web port when the probes find no end.
    static ProbeOutcome path(const std::string& host, const PollFunction& wait);
    static ProbeOutcome connect(const std::string& host, const std::string& port, double limit,
                                const PollFunction& wait);
};
