/*
 * Runs a real Alertmanager on the loopback address for a test. Configuration, data and error
 * output share one temporary folder, made on construction and removed on destruction; start()
 * launches the process and polls until it is ready.
 */
#include "AlertmanagerServer.h"

#include "HttpGet.h"
#include "WaitUntil.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

AlertmanagerServer::AlertmanagerServer(const std::string& config, uint16_t port) : port_(port) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/netcheck-alertmanager.XXXXXX";
    folder_ = mkdtemp(folder);
    std::ofstream(folder_ + "/alertmanager.yml") << config;
}

AlertmanagerServer::~AlertmanagerServer() {
    if (process_) {
        // SIGTERM lets it shut down in order; waiting for the exit comes before the folder is
        // removed, as it may still write there.
        kill(process_->pid(), SIGTERM);
        process_->exitStatus(std::chrono::seconds(20));
        process_.reset();
    }
    std::filesystem::remove_all(folder_);
}

bool AlertmanagerServer::start(std::chrono::milliseconds deadline) {
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/prometheus-alertmanager",
                                 "--config.file=" + folder_ + "/alertmanager.yml",
                                 "--storage.path=" + folder_ + "/data",
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 // Alone: no gossip with peers, no port of its own for it.
                                 "--cluster.listen-address=", "--log.level=warn"},
        std::vector<std::string>{}, folder_ + "/stderr.log");
    return waitUntil(
        deadline,
        [this] {
            // A process that has already exited does not count as ready, even if something else
            // answers on the port.
            return process_->running() && httpGet("127.0.0.1", port_, "/-/ready").status == 200;
        },
        std::chrono::milliseconds(100));
}

std::string AlertmanagerServer::log() const {
    std::ifstream file(folder_ + "/stderr.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
