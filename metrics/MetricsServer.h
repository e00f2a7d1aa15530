#pragma once

#include "base/FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

struct MHD_Daemon;

class TickMetrics;

// Serves /metrics in the Prometheus text format from one thread of its own that waits on every
// connection at once (libmicrohttpd's epoll loop, run by that thread), so that a scrape is
// answered while a tick holds the main thread, and slow, silent or many clients cannot keep it
// waiting. That thread takes no signal: the program's own signal handling stays on the main
// thread. A request whose framing could be read two ways is answered 400 (or 501) and its
// connection closed (see StrictRequest).
class MetricsServer {
  public:
    // One of the ports the Prometheus exporters' port list leaves free.
    static constexpr uint16_t defaultPort = 9633;
    // Connections held at once; a new one beyond them takes the place of the connection whose
    // exchange began first, which is closed (see HeldConnections). Fewer when the process may
    // not open that many files and keep some for its probes.
    static constexpr unsigned connectionLimit = 4000;
    // A connection that sends or takes nothing for this long is closed.
    static constexpr unsigned idleSeconds = 3;
    // An exchange (a whole request and its answer, from the connection's start or the answer
    // before) that takes longer is closed, however its bytes trickle in.
    static constexpr unsigned exchangeSeconds = 5;

    struct Address {
        std::string host; // a numeric IPv4 or IPv6 address
        uint16_t port = defaultPort;
        // "127.0.0.1:9633", "[::1]:9633"
        std::string text() const;
    };
    // "PORT" (on loopback), "ADDRESS:PORT", "[IPV6]:PORT", or an ADDRESS alone (on the default
    // port); the address numeric. None for anything else.
    static std::optional<Address> parseAddress(std::string_view text);

    // Listens on address; none, with the reason in error, when it cannot.
    static std::unique_ptr<MetricsServer>
    start(const Address& address, std::shared_ptr<TickMetrics> metrics, std::string& error);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    uint16_t port() const { return port_; }

  private:
    struct Endpoint;
    struct DaemonStop {
        void operator()(MHD_Daemon* daemon) const;
    };
    using Daemon = std::unique_ptr<MHD_Daemon, DaemonStop>;
    MetricsServer(std::unique_ptr<Endpoint> endpoint, Daemon daemon, FileDescriptor stop,
                  uint16_t port);
    // The server's thread: libmicrohttpd's events and the exchanges' deadlines, until stop_.
    void serve();

    std::unique_ptr<Endpoint> endpoint_; // outlives the daemon, which reads it
    Daemon daemon_;                      // stopped once its thread has ended
    FileDescriptor stop_;                // readable once the thread is to end
    std::thread thread_;
    uint16_t port_;
};
