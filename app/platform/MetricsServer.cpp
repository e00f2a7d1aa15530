#include "platform/MetricsServer.h"

#include "FileDescriptor.h"
#include "platform/TickMetrics.h"

#include <CivetServer.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <civetweb.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <prometheus/exposer.h>
#include <prometheus/registry.h>
#include <pthread.h>
#include <sys/socket.h>

namespace platform {

namespace {

std::optional<uint16_t> portNumber(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535 ? std::optional(static_cast<uint16_t>(port)) : std::nullopt;
}

bool isAddress(int family, const std::string& host) {
    in6_addr address;
    return inet_pton(family, host.c_str(), &address) == 1;
}

// Tries the address with a socket of our own, for the reason a listener would fail with there;
// empty when it is free.
std::string bindProblem(const MetricsServer::Address& address) {
    bool v6 = isAddress(AF_INET6, address.host);
    FileDescriptor fd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return std::strerror(errno);
    }
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (v6) {
        sockaddr_in6 in{};
        in.sin6_family = AF_INET6;
        in.sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &in.sin6_addr);
        bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in);
    } else {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &in.sin_addr);
        bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in);
    }
    if (bound != 0 || listen(fd.get(), 1) != 0) {
        return std::strerror(errno);
    }
    return "";
}

// Only a GET of /metrics itself reaches the metrics; the web server would also hand it
// /metrics/anything.
int onlyMetrics(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    std::string_view method = request->request_method ? request->request_method : "";
    std::string_view path = request->local_uri ? request->local_uri : "";
    if (path != "/metrics") {
        mg_send_http_error(connection, 404, "Not found: only /metrics is served here\n");
        return 404;
    }
    if (method != "GET") {
        mg_send_http_error(connection, 405, "Only GET is answered here\n");
        return 405;
    }
    return 0;
}

const CivetCallbacks& callbacks() {
    static const CivetCallbacks callbacks = [] {
        CivetCallbacks c;
        c.begin_request = onlyMetrics;
        return c;
    }();
    return callbacks;
}

// The web server's settings: a few threads, and no client may hold one for long, so that
// slow or silent clients cannot keep the others waiting for ever. The server writes headers
// and body apart: without TCP_NODELAY a scrape again on a kept-alive connection waits out the
// peer's delayed acknowledgement, about 40 ms.
std::vector<std::string> serverOptions(const MetricsServer::Address& address) {
    return {"listening_ports",       address.text(), "num_threads",       "4",
            "request_timeout_ms",    "3000",         "enable_keep_alive", "yes",
            "keep_alive_timeout_ms", "3000",         "tcp_nodelay",       "1"};
}

} // namespace

std::string MetricsServer::Address::text() const {
    std::string port = std::to_string(this->port);
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::optional<MetricsServer::Address> MetricsServer::parseAddress(std::string_view text) {
    Address address;
    std::string_view port;
    if (text.starts_with('[')) {
        size_t end = text.find(']');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        address.host = text.substr(1, end - 1);
        std::string_view rest = text.substr(end + 1);
        if (!rest.empty() && (!rest.starts_with(':') || (port = rest.substr(1)).empty())) {
            return std::nullopt;
        }
        if (!isAddress(AF_INET6, address.host)) {
            return std::nullopt;
        }
    } else if (auto only = portNumber(text)) {
        address.host = "127.0.0.1";
        address.port = *only;
        return address;
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        size_t colon = text.find(':');
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty() || !isAddress(AF_INET, address.host)) {
            return std::nullopt;
        }
    } else {
        address.host = text;
        if (!isAddress(AF_INET, address.host) && !isAddress(AF_INET6, address.host)) {
            return std::nullopt;
        }
    }
    if (!port.empty()) {
        auto number = portNumber(port);
        if (!number) {
            return std::nullopt;
        }
        address.port = *number;
    }
    return address;
}

std::unique_ptr<MetricsServer> MetricsServer::start(const Address& address,
                                                    std::shared_ptr<TickMetrics> metrics,
                                                    std::string& error) {
    constexpr unsigned ipv6Feature = 8;
    if (address.host.find(':') != std::string::npos && !mg_check_feature(ipv6Feature)) {
        error = "this system's web server library (civetweb) was built without IPv6";
        return nullptr;
    }
    error = bindProblem(address);
    if (!error.empty()) {
        return nullptr;
    }
    // The server's threads are born with every signal blocked, so that a termination signal
    // only ever reaches the main thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(serverOptions(address), &callbacks());
    } catch (const std::exception&) {
        error = "the web server did not start";
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!exposer) {
        return nullptr;
    }
    exposer->RegisterCollectable(metrics->registry());
    std::vector<int> ports = exposer->GetListeningPorts();
    uint16_t port = ports.empty() ? address.port : static_cast<uint16_t>(ports.front());
    return std::unique_ptr<MetricsServer>(
        new MetricsServer(std::move(exposer), std::move(metrics), port));
}

MetricsServer::MetricsServer(std::unique_ptr<prometheus::Exposer> exposer,
                             std::shared_ptr<TickMetrics> metrics, uint16_t port)
    : metrics_(std::move(metrics)), exposer_(std::move(exposer)), port_(port) {}

MetricsServer::~MetricsServer() = default;

} // namespace platform
