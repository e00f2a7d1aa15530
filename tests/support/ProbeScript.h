#pragma once

#include "base/FailureClass.h"
#include "model/TickRecord.h"
#include "runner/ProbeTable.h"

#include <deque>
#include <string>
#include <vector>

// Probes that follow a script: each probe takes the next outcome, '+' succeeds, '-' fails
// (refused, with detail); or, while outcomes are left, the next of those. Every mode 1 to 3 has
// one, and each call notes its mode.
class ProbeScript {
  public:
    std::string script;
    std::string detail = "scripted"; // what a failed probe says
    std::vector<int> probes;         // the test mode of each probe call, in order
    std::deque<ProbeOutcome> outcomes;

    // The table of the three modes' probes over this script, which must outlive its runner.
    ProbeTable table() {
        ProbeTable probes;
        for (int mode = 1; mode <= 3; ++mode) {
            probes[mode] = [this, mode](const std::string&, const PollFunction&) {
                return next(mode);
            };
        }
        return probes;
    }

    ProbeOutcome next(int mode) {
        probes.push_back(mode);
        if (!outcomes.empty()) {
            ProbeOutcome outcome = std::move(outcomes.front());
            outcomes.pop_front();
            return outcome;
        }
        char outcome = next_ < script.size() ? script[next_++] : '-';
        return outcome == '+' ? ProbeOutcome::success()
                              : ProbeOutcome::failed(FailureClass::Refused, detail);
    }

  private:
    size_t next_ = 0;
};
