#pragma once

#include "net/WatchedRoute.h"
#include "runner/RouteSource.h"

// The runner's route source on this machine: the kernel's route to the host, read again only
// when rtnetlink says something changed.
class KernelRouteSource : public RouteSource {
  public:
    void start() override { route_.start(); }
    std::optional<LinkWatch::Link> link(const std::string& host) override;
    const WatchedRoute& watchedRoute() const { return route_; }

  private:
    WatchedRoute route_;
};
