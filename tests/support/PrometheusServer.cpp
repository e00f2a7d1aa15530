#include "PrometheusServer.h"

#include "HttpGet.h"
#include "WaitUntil.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

PrometheusServer::PrometheusServer(Role role, const std::string& config, uint16_t port)
    : role_(role), port_(port) {
    char folder[] = "/tmp/netcheck-prometheus.XXXXXX";
    folder_ = mkdtemp(folder);
    std::ofstream(folder_ + "/prometheus.yml") << config;
}

PrometheusServer::~PrometheusServer() {
    stop();
    std::filesystem::remove_all(folder_);
}

bool PrometheusServer::start(std::chrono::milliseconds deadline) {
    std::vector<std::string> argv = {
        "/usr/bin/prometheus", "--config.file=" + folder_ + "/prometheus.yml",
        "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
    if (role_ == Role::Agent) {
        argv.push_back("--enable-feature=agent");
        argv.push_back("--storage.agent.path=" + folder_ + "/data");
    } else {
        argv.push_back("--web.enable-remote-write-receiver");
        argv.push_back("--storage.tsdb.path=" + folder_ + "/data");
    }
    process_ = std::make_unique<Process>(argv, std::vector<std::string>{}, folder_ + "/stderr.log");
    return waitUntil(
        deadline,
        [this] {
            return process_->running() && httpGet("127.0.0.1", port_, "/-/ready").status == 200;
        },
        std::chrono::milliseconds(100));
}

void PrometheusServer::stop() {
    // SIGTERM lets it write out what it holds; only one that hangs is killed.
    if (process_) {
        kill(process_->pid(), SIGTERM);
        process_->exitStatus(std::chrono::seconds(20));
        process_.reset();
    }
}

nlohmann::json PrometheusServer::query(const std::string& promql, std::optional<double> time) {
    std::string path = "/api/v1/query?query=" + urlEscaped(promql);
    if (time) {
        std::ostringstream at;
        at.precision(15);
        at << *time;
        path += "&time=" + at.str();
    }
    HttpAnswer answer = httpGet("127.0.0.1", port_, path);
    auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (answer.status != 200 || json.is_discarded() || json["status"] != "success") {
        return nullptr;
    }
    return json["data"];
}

std::optional<double> PrometheusServer::value(const std::string& promql,
                                              std::optional<double> time) {
    nlohmann::json data = query(promql, time);
    if (data.is_null() || data["resultType"] != "vector" || data["result"].size() != 1) {
        return std::nullopt;
    }
    return std::stod(data["result"][0]["value"][1].get<std::string>());
}

std::string PrometheusServer::log() const {
    std::ifstream file(folder_ + "/stderr.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
