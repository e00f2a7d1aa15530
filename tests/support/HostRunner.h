#pragma once

#include "app/ViewController.h"

#include <memory>
#include <string>

// The runner with the real probes and the test host of the caller's choosing: netcheck's own
// is fixed when it is built.
class HostRunner : public ViewController {
  public:
    HostRunner(std::shared_ptr<TimerScheduler> timers, std::string host)
        : ViewController("ViewController", std::move(timers)), host_(std::move(host)) {}
    std::string getHostname() const override { return host_; }

  private:
    std::string host_;
};
