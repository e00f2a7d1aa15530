#pragma once

#include "base/FileDescriptor.h"
#include "net/ReachabilityFlags.h"

#include <cstdint>
#include <string>

// The route to a host as ReachabilityFlags reads it, read from the kernel again only when the
// kernel has said, since the last reading, that a link, an IPv4 address, route or routing rule
// changed (an rtnetlink subscription; a nexthop object replaced comes as its routes' messages).
// A reading in between costs one recv on the subscription that finds nothing.
//
// Any such message counts, whichever interface it names: IPv4 drops the routes of a link that
// goes down, or loses its address, without a route message of its own, and a carrier change
// comes only as a link message. A host that is not a dotted address is read every time, for
// its name may resolve elsewhere without the kernel saying anything; so is every host while
// no subscription is open.
class WatchedRoute {
  public:
    // At a mode's start: opens the subscription if it is not open yet (again after a failure)
    // and has the next route() read afresh.
    void start();
    const ReachabilityFlags::Route& route(const std::string& host);
    // How many times the route was read from the kernel.
    uint64_t readings() const { return readings_; }
    bool subscribed() const { return subscription_.valid(); }

  private:
    // Empties the subscription; true when anything came, lost messages included.
    bool drainChanges();

    FileDescriptor subscription_;
    std::string host_;
    bool watchable_ = false; // host_ is a dotted address, whose route only the kernel changes
    bool stale_ = true;
    ReachabilityFlags::Route route_;
    uint64_t readings_ = 0;
};
