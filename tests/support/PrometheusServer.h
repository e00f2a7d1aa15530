#pragma once

#include "Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A real Prometheus (Debian's /usr/bin/prometheus) on 127.0.0.1:port with a configuration and
// a data folder of the test's own: a server that scrapes and answers queries (with the
// remote-write receiver on), or an agent that scrapes and forwards by remote write. Stopped
// and its folder removed at the end.
class PrometheusServer {
  public:
    enum class Role { Server, Agent };

    PrometheusServer(Role role, const std::string& config, uint16_t port);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // Starts it (again, on the same data), and waits until it says it is ready; false when it
    // did not within the deadline.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Ends it the orderly way (SIGTERM) and waits for it to be gone.
    void stop();
    uint16_t port() const { return port_; }

    // The data of an instant query (its resultType and result); null when the query failed.
    nlohmann::json query(const std::string& promql, std::optional<double> time = std::nullopt);
    // The value of the one sample an instant query gives; none when it gives none or more.
    std::optional<double> value(const std::string& promql,
                                std::optional<double> time = std::nullopt);
    // What it wrote on standard error, for a failure's message.
    std::string log() const;

  private:
    Role role_;
    uint16_t port_;
    std::string folder_;
    std::unique_ptr<Process> process_;
};
