#pragma once

#include "model/RunStatus.h"

#include <chrono>
#include <optional>
#include <string>

// The link the route to the test host runs over, read after each tick, and when it last
// changed from one interface to another.
class LinkWatch {
  public:
    struct Link {
        std::string interface;
        std::string source;
        bool cellular = false; // the interface is a modem
        bool carrier = true;   // the interface is up and has carrier
    };
    // How long a change stays in words on the panel.
    static constexpr std::chrono::seconds changeShownFor{60};

    // One reading, at a time on the wall clock (for words) and on the monotonic clock (for how
    // long a change is shown, whatever steps the wall clock takes); none when the kernel gave
    // no usable route.
    void observe(std::optional<Link> link, std::chrono::system_clock::time_point at,
                 std::chrono::steady_clock::time_point steadyAt);
    // Sets status.link ("via wlan0 from 192.168.1.5", "wlan0 is down, no carrier") and, for a
    // while after a change, status.linkChange ("link changed: eth0 → wlan0 at 14:02:11");
    // nothing before a reading.
    void describe(RunStatus& status, std::chrono::steady_clock::time_point now) const;

  private:
    bool read_ = false;
    std::optional<Link> current_;
    std::string previousInterface_; // of the last reading that named one
    std::string changedFrom_;
    std::chrono::system_clock::time_point changedAt_;
    std::optional<std::chrono::steady_clock::time_point> changedAtSteady_;
};
