#pragma once

#include "model/LinkWatch.h"

#include <optional>
#include <string>

// Where the runner reads the link a tick's packets leave by: the kernel's route to the host.
class RouteSource {
  public:
    virtual ~RouteSource() = default;
    // A mode run starts: the next reading is taken afresh.
    virtual void start() = 0;
    // The link of the route to host now; none when there is no usable route.
    virtual std::optional<LinkWatch::Link> link(const std::string& host) = 0;
};
