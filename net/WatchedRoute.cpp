#include "net/WatchedRoute.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Enough for any burst between two ticks; a longer one is left for the next reading, which
// then reads again.
constexpr int mostDrained = 1024;

FileDescriptor subscribe() {
    FileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE;
    if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return FileDescriptor();
    }
    return fd;
}

bool isAddress(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

} // namespace

void WatchedRoute::start() {
    stale_ = true;
    if (!subscription_.valid()) {
        subscription_ = subscribe();
    }
}

bool WatchedRoute::drainChanges() {
    if (!subscription_.valid()) {
        return true;
    }
    // What a message says does not matter, only that it came: a byte of each is read and the
    // rest of it dropped.
    char head;
    for (int i = 0; i < mostDrained; ++i) {
        if (recv(subscription_.get(), &head, sizeof head, 0) >= 0) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return i > 0;
        }
        if (errno != ENOBUFS) {
            // A subscription that fails cannot tell of changes: read every time from now on.
            subscription_ = FileDescriptor();
            return true;
        }
        // ENOBUFS: the queue overflowed and messages were lost; the rest is still read out.
    }
    return true;
}

const ReachabilityFlags::Route& WatchedRoute::route(const std::string& host) {
    // Drained before the reading, so that a change during it leaves a message for the next.
    bool changed = drainChanges();
    if (changed || stale_ || !watchable_ || host != host_) {
        route_ = ReachabilityFlags::readRoute(host);
        host_ = host;
        watchable_ = isAddress(host);
        stale_ = false;
        ++readings_;
    }
    return route_;
}
