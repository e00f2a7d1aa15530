#pragma once

#include "pgsession/TorvoPGConnectionSettings.h"

#include <memory>
#include <string>

// The throwaway PostgreSQL cluster that scripts/netns-run started for this test process.
class PgCluster {
  public:
    static void stop();
    static void start(int port = 9567);
    // Begins a smart shutdown and returns at once: the server ends with its last session.
    static void smartStop();
    // Whether the server's process has gone (its postmaster.pid too).
    static bool stopped();
    // Stops the server and starts a copy of it as a standby that takes no connections, on its
    // port; endStandby removes the copy and starts the server again.
    static void startStandby();
    static void endStandby();
    // Runs sql as the superuser; gives psql's unaligned output.
    static std::string psql(const std::string& sql);
    // The server log so far; with log_statement=all it holds every statement that arrived.
    static std::string serverLog();
    static size_t countInLog(const std::string& needle, size_t fromOffset = 0);

    // The settings the select probe uses, for the cluster on 127.0.0.1.
    static std::shared_ptr<TorvoPGConnectionSettings> probeSettings() {
        auto s = std::make_shared<TorvoPGConnectionSettings>();
        s->setHostname("127.0.0.1");
        s->setPort("9567");
        s->setDatabase("kbtdata_zel_voting");
        s->setSslmode("disable");
        s->setTimeout("2");
        return s;
    }
};
