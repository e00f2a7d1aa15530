#include "PgCluster.h"

#include "Command.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run under scripts/netns-run --pg");
    }
    return value;
}

} // namespace

void PgCluster::stop() {
    Command::run({env("NETCHECK_PG_CLUSTER"), "stop", env("NETCHECK_PG_DIR")});
}

void PgCluster::start(int port) {
    Command::run(
        {env("NETCHECK_PG_CLUSTER"), "start", env("NETCHECK_PG_DIR"), std::to_string(port)});
}

void PgCluster::smartStop() {
    Command::run({env("NETCHECK_PG_CLUSTER"), "smart-stop", env("NETCHECK_PG_DIR")});
}

bool PgCluster::stopped() {
    return !std::filesystem::exists(env("NETCHECK_PG_DIR") + "/data/postmaster.pid");
}

void PgCluster::startStandby() {
    Command::run({env("NETCHECK_PG_CLUSTER"), "standby", env("NETCHECK_PG_DIR")});
}

void PgCluster::endStandby() {
    Command::run({env("NETCHECK_PG_CLUSTER"), "standby-end", env("NETCHECK_PG_DIR")});
}

std::string PgCluster::psql(const std::string& sql) {
    return Command::run({env("NETCHECK_PG_CLUSTER"), "psql", env("NETCHECK_PG_DIR"), sql});
}

std::string PgCluster::serverLog() {
    std::ifstream file(env("NETCHECK_PG_DIR") + "/server.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t PgCluster::countInLog(const std::string& needle, size_t fromOffset) {
    std::string log = serverLog();
    size_t count = 0;
    for (size_t at = log.find(needle, fromOffset); at != std::string::npos;
         at = log.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
