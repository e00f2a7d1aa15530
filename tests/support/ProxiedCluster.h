#pragma once

#include "PgCluster.h"
#include "PgProxy.h"

#include <memory>
#include <string>

// While it lives, the real server runs on port 9568 behind a PgProxy on host's port 9567; at
// its end the server is back on 9567 as before, also when the test failed.
class ProxiedCluster {
  public:
    explicit ProxiedCluster(const std::string& host) {
        PgCluster::stop();
        PgCluster::start(9568);
        proxy_ = std::make_unique<PgProxy>(host, 9567, 9568);
    }
    ~ProxiedCluster() {
        proxy_.reset();
        PgCluster::stop();
        PgCluster::start(9567);
    }
    ProxiedCluster(const ProxiedCluster&) = delete;
    ProxiedCluster& operator=(const ProxiedCluster&) = delete;
    PgProxy& proxy() { return *proxy_; }

  private:
    std::unique_ptr<PgProxy> proxy_;
};
