#pragma once

#include "Process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// A real Alertmanager (Debian's prometheus-alertmanager) on 127.0.0.1:port with a configuration
// and a data folder of the test's own, alone (no cluster). Stopped and its folder removed at
// the end.
class AlertmanagerServer {
  public:
    AlertmanagerServer(const std::string& config, uint16_t port);
    ~AlertmanagerServer();
    AlertmanagerServer(const AlertmanagerServer&) = delete;
    AlertmanagerServer& operator=(const AlertmanagerServer&) = delete;

    // Starts it and waits until it says it is ready; false when it did not within the deadline.
    bool start(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    uint16_t port() const { return port_; }
    // What it wrote on standard error, for a failure's message.
    std::string log() const;

  private:
    uint16_t port_;
    std::string folder_;
    std::unique_ptr<Process> process_;
};
