#pragma once

#include "ManualTimerScheduler.h"
#include "ViewController.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

// The runner with its probes replaced by a script: each probe takes the next outcome, '+'
// succeeds, '-' fails (refused, with detail); or, while outcomes are left, the next of those.
class ScriptedRunner : public ViewController {
  public:
    explicit ScriptedRunner(std::shared_ptr<ManualTimerScheduler> timers)
        : ViewController("ViewController", std::move(timers)) {}

    std::string script;
    std::string detail = "scripted"; // what a failed probe says
    std::vector<int> probes;         // the test mode of each probe call, in order
    std::deque<ProbeOutcome> outcomes;

    void onTick_httpGet() override { run(TestModeHttpGet); }
    void onTick_reachability() override { run(TestModeReachability); }
    void onTick_select() override { run(TestModeSelect); }

  private:
    void run(int mode) {
        probes.push_back(mode);
        if (!outcomes.empty()) {
            scoreProbe(std::move(outcomes.front()));
            outcomes.pop_front();
            return;
        }
        char outcome = next_ < script.size() ? script[next_++] : '-';
        scoreProbe(outcome == '+' ? ProbeOutcome::success()
                                  : ProbeOutcome::failed(FailureClass::Refused, detail));
    }
    size_t next_ = 0;
};
