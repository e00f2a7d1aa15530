/*
 * Keeps a list in order of start time and a map from connection to list node, changed together, so
 * expiry and eviction take from the front and a given connection is reached directly.
 */
#include "metrics/HeldConnections.h"

std::optional<int> HeldConnections::makeRoom() {
    // With zero places, the size test alone would send an empty list to dropFirst.
    if (order_.empty() || order_.size() < places_) {
        return std::nullopt;
    }
    return dropFirst();
}

void HeldConnections::add(const void* connection, int socket, Clock::time_point now) {
    order_.push_back({connection, socket, now});
    byConnection_[connection] = std::prev(order_.end());
}

void HeldConnections::answered(const void* connection, Clock::time_point now) {
    auto found = byConnection_.find(connection);
    if (found == byConnection_.end()) {
        return;
    }
    // Exchanges begin in time order, so the one begun now goes last.
    order_.splice(order_.end(), order_, found->second);
    // The splice moved the node itself, so the map's iterator still points to it.
    found->second->since = now;
}

void HeldConnections::remove(const void* connection) {
    auto found = byConnection_.find(connection);
    if (found != byConnection_.end()) {
        order_.erase(found->second);
        byConnection_.erase(found);
    }
}

std::vector<int> HeldConnections::overdue(Clock::time_point now) {
    std::vector<int> sockets;
    // With a 5 s limit and starts at 0, 2 and 6 s, a call at 7 s drops two and stops at the third.
    while (!order_.empty() && now - order_.front().since >= exchangeLimit_) {
        sockets.push_back(dropFirst());
    }
    return sockets;
}

std::optional<HeldConnections::Clock::time_point> HeldConnections::nextDeadline() const {
    if (order_.empty()) {
        return std::nullopt;
    }
    return order_.front().since + exchangeLimit_;
}

int HeldConnections::dropFirst() {
    // Copied because pop_front destroys the node.
    Held first = order_.front();
    byConnection_.erase(first.connection);
    order_.pop_front();
    return first.socket;
}
