#pragma once

#include "model/LinkWatch.h"
#include "runner/RouteSource.h"

#include <optional>
#include <string>

// A route source that reads the link the test sets, loopback's unless it sets another; none
// stands for no usable route.
class FixedRouteSource : public RouteSource {
  public:
    std::optional<LinkWatch::Link> fixed = LinkWatch::Link{"lo", "127.0.0.1"};
    int starts = 0; // the mode runs it was told of

    void start() override { ++starts; }
    std::optional<LinkWatch::Link> link(const std::string&) override { return fixed; }
};
