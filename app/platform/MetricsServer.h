#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace prometheus {
class Exposer;
}

namespace platform {

class TickMetrics;

// Serves /metrics in the Prometheus text format on threads of its own, so that a scrape is
// answered while a tick holds the main thread. Those threads take no signal: the program's
// own signal handling stays on the main thread.
class MetricsServer {
  public:
    // One of the ports the Prometheus exporters' port list leaves free.
    static constexpr uint16_t defaultPort = 9633;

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
    MetricsServer(std::unique_ptr<prometheus::Exposer> exposer,
                  std::shared_ptr<TickMetrics> metrics, uint16_t port);

    std::shared_ptr<TickMetrics> metrics_; // outlives the exposer, which reads it
    std::unique_ptr<prometheus::Exposer> exposer_;
    uint16_t port_;
};

} // namespace platform
