#pragma once

#include "PgCluster.h"

#include <exception>
#include <gtest/gtest.h>

// While it lives, the test's PostgreSQL server is stopped; at its end the server runs again on
// 9567, also when the test failed or returned early, so the tests after it find it up.
class StoppedCluster {
  public:
    StoppedCluster() { PgCluster::stop(); }
    ~StoppedCluster() {
        if (stopped_) {
            try {
                PgCluster::start();
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the server did not start again: " << e.what();
            }
        }
    }
    StoppedCluster(const StoppedCluster&) = delete;
    StoppedCluster& operator=(const StoppedCluster&) = delete;
    // Starts the server before the end, for a test that goes on with it.
    void start() {
        PgCluster::start();
        stopped_ = false;
    }

  private:
    bool stopped_ = true;
};
