#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

// The connections a server holds, in the order their present exchange began: the connection's
// start, or the end of the answer before. A local crowd (thousands of connections, each sending a
// byte now and then) can then neither hold a connection for ever nor keep a scrape out: every
// exchange must end within its limit however its bytes trickle, and a connection that arrives
// when every place is taken takes the place of the one whose exchange began first.
//
// The server's thread alone uses it; a connection is known by whatever the server calls it.
class HeldConnections {
  public:
    using Clock = std::chrono::steady_clock;

    HeldConnections(size_t places, Clock::duration exchangeLimit)
        : places_(places), exchangeLimit_(exchangeLimit) {}

    // Before a connection is taken: when every place is taken, the socket of the connection
    // that gives up its place (no longer held from now; the caller shuts it down).
    std::optional<int> makeRoom();
    void add(const void* connection, int socket, Clock::time_point now);
    // An exchange of connection was answered; its next one begins now.
    void answered(const void* connection, Clock::time_point now);
    // The connection has gone; nothing for one no longer held.
    void remove(const void* connection);
    // The sockets of connections whose exchange has outlasted the limit by now, no longer held.
    std::vector<int> overdue(Clock::time_point now);
    // When the first exchange held runs out; none while none is held.
    std::optional<Clock::time_point> nextDeadline() const;
    size_t size() const { return order_.size(); }

  private:
    struct Held {
        const void* connection;
        int socket;
        Clock::time_point since;
    };
    // Drops the connection whose exchange began first; its socket.
    int dropFirst();

    size_t places_;
    Clock::duration exchangeLimit_;
    std::list<Held> order_; // the first exchange begun first
    std::unordered_map<const void*, std::list<Held>::iterator> byConnection_;
};
