#include "metrics/MetricsServer.h"

#include "base/FileDescriptor.h"
#include "metrics/HeldConnections.h"
#include "metrics/StrictRequest.h"
#include "metrics/TickMetrics.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <prometheus/counter.h>
#include <prometheus/registry.h>
#include <prometheus/summary.h>
#include <prometheus/text_serializer.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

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

// The listening socket, bound to the address; invalid, with the reason in error, when it
// cannot be had.
FileDescriptor listener(const MetricsServer::Address& address, std::string& error) {
    bool v6 = isAddress(AF_INET6, address.host);
    FileDescriptor fd(
        socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return fd;
    }
    int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (v6) {
        // [::] takes IPv6 only, as 0.0.0.0 takes IPv4 only.
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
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
    if (bound != 0 || listen(fd.get(), SOMAXCONN) != 0) {
        error = std::strerror(errno);
        return FileDescriptor();
    }
    return fd;
}

// The port the socket listens on (the one the kernel chose for port 0).
uint16_t portOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Every held connection is an open file: the soft limit on open files is raised as far as the
// connection limit needs and the hard limit lets (systemd's services start at a soft 1,024),
// and the connections get what is left once some files are kept for the probes and the window.
unsigned connectionRoom() {
    constexpr rlim_t kept = 256;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    rlim_t wanted = MetricsServer::connectionLimit + kept;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    rlim_t room = files.rlim_cur > 2 * kept ? files.rlim_cur - kept : files.rlim_cur / 2;
    return static_cast<unsigned>(std::min<rlim_t>(room, MetricsServer::connectionLimit));
}

// The text in a gzip member, as a scraper that offers gzip gets it; none if zlib fails.
std::optional<std::string> gzipped(const std::string& text) {
    z_stream stream{};
    constexpr int gzipWindow = 16 + MAX_WBITS;
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindow, MAX_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    std::string packed(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    int result = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? std::optional(std::move(packed)) : std::nullopt;
}

// Queues an answer of plain text (or of what the headers say it is).
MHD_Result respond(MHD_Connection* connection, unsigned status, const std::string& body,
                   std::initializer_list<std::pair<const char*, const char*>> headers) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name, value);
    }
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// The header fields of a request as libmicrohttpd parsed them, in order, repeats included.
std::vector<StrictRequest::Field> fieldsOf(MHD_Connection* connection) {
    std::vector<StrictRequest::Field> fields;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* found, MHD_ValueKind, const char* name, size_t nameSize, const char* value,
           size_t valueSize) {
            static_cast<std::vector<StrictRequest::Field>*>(found)->emplace_back(
                std::string_view(name, nameSize), std::string_view(value, valueSize));
            return MHD_YES;
        },
        &fields);
    return fields;
}

} // namespace

// What /metrics serves: the server's own counts of its scrapes, as prometheus-cpp's own server
// kept them, then the ticks.
struct MetricsServer::Endpoint {
    Endpoint(std::shared_ptr<TickMetrics> metrics, unsigned limit)
        : metrics(std::move(metrics)), held(limit, std::chrono::seconds(exchangeSeconds)) {}

    // Called as libmicrohttpd takes a connection. At the limit, the connection whose exchange
    // began first makes room: a crowd of slow clients cannot keep a scraper out, and the one
    // that goes has had the longest time.
    static MHD_Result admit(void* endpoint, const sockaddr*, socklen_t) {
        auto* self = static_cast<Endpoint*>(endpoint);
        if (std::optional<int> socket = self->held.makeRoom()) {
            // libmicrohttpd sees the end of the stream and closes it on this same thread.
            shutdown(*socket, SHUT_RDWR);
        }
        return MHD_YES;
    }
    static void count(void* endpoint, MHD_Connection* connection, void**,
                      MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Endpoint*>(endpoint);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            self->held.add(connection, info->connect_fd, std::chrono::steady_clock::now());
        } else {
            self->held.remove(connection);
        }
    }
    static void answered(void* endpoint, MHD_Connection* connection, void**,
                         MHD_RequestTerminationCode) {
        static_cast<Endpoint*>(endpoint)->held.answered(connection,
                                                        std::chrono::steady_clock::now());
    }

    // libmicrohttpd's call for each part of a request, on the server's thread.
    static MHD_Result answer(void* endpoint, MHD_Connection* connection, const char* path,
                             const char* method, const char* version, const char* upload,
                             size_t* uploadSize, void** request);
    MHD_Result scrape(MHD_Connection* connection);

    std::shared_ptr<TickMetrics> metrics;
    HeldConnections held; // on the server's thread only
    prometheus::Registry registry;
    prometheus::Counter& bytes = prometheus::BuildCounter()
                                     .Name("exposer_transferred_bytes_total")
                                     .Help("Transferred bytes to metrics services")
                                     .Register(registry)
                                     .Add({});
    prometheus::Counter& scrapes = prometheus::BuildCounter()
                                       .Name("exposer_scrapes_total")
                                       .Help("Number of times metrics were scraped")
                                       .Register(registry)
                                       .Add({});
    prometheus::Summary& latencies =
        prometheus::BuildSummary()
            .Name("exposer_request_latencies")
            .Help("Latencies of serving scrape requests, in microseconds")
            .Register(registry)
            .Add({}, prometheus::Summary::Quantiles{{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}});
};

MHD_Result MetricsServer::Endpoint::answer(void* endpoint, MHD_Connection* connection,
                                           const char* path, const char* method,
                                           const char* version, const char*, size_t* uploadSize,
                                           void** request) {
    // Framing first, whatever the path: what could be read as two requests is never answered
    // as one, and the connection goes with what it still sends.
    if (*request == nullptr) {
        if (unsigned status = StrictRequest::framingStatus(version, fieldsOf(connection))) {
            return respond(connection, status,
                           status == MHD_HTTP_NOT_IMPLEMENTED
                               ? "Only the chunked transfer coding is read here\n"
                               : "The request's framing is not sound (RFC 9112)\n",
                           {{MHD_HTTP_HEADER_CONNECTION, "close"}});
        }
    }
    // Only /metrics itself: no path below it; the query string is not part of the path. Anything
    // else is answered at once, which closes its connection with whatever it still sends.
    if (std::string_view(path) != "/metrics") {
        return respond(connection, MHD_HTTP_NOT_FOUND, "Not found: only /metrics is served here\n",
                       {});
    }
    if (std::string_view(method) != MHD_HTTP_METHOD_GET) {
        return respond(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET is answered here\n",
                       {{MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET}});
    }
    // A scrape is answered once its whole request is in, so that its connection stays open for
    // the next one; a body sent with it is read and dropped.
    if (*request == nullptr) {
        *request = connection;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    return static_cast<Endpoint*>(endpoint)->scrape(connection);
}

MHD_Result MetricsServer::Endpoint::scrape(MHD_Connection* connection) {
    auto start = std::chrono::steady_clock::now();
    std::vector<prometheus::MetricFamily> families = registry.Collect();
    std::vector<prometheus::MetricFamily> ticks = metrics->registry()->Collect();
    families.insert(families.end(), std::make_move_iterator(ticks.begin()),
                    std::make_move_iterator(ticks.end()));
    std::string text = prometheus::TextSerializer().Serialize(families);
    std::optional<std::string> packed;
    if (StrictRequest::acceptsGzip(fieldsOf(connection))) {
        packed = gzipped(text);
    }
    const std::string& body = packed ? *packed : text;
    MHD_Result queued = packed ? respond(connection, MHD_HTTP_OK, body,
                                         {{MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip"}})
                               : respond(connection, MHD_HTTP_OK, body, {});
    latencies.Observe(static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()));
    bytes.Increment(static_cast<double>(body.size()));
    scrapes.Increment();
    return queued;
}

void MetricsServer::DaemonStop::operator()(MHD_Daemon* daemon) const {
    MHD_stop_daemon(daemon);
}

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
    FileDescriptor listening = listener(address, error);
    if (!listening.valid()) {
        return nullptr;
    }
    uint16_t port = portOf(listening.get());
    unsigned connections = connectionRoom();
    auto endpoint = std::make_unique<Endpoint>(std::move(metrics), connections);
    // libmicrohttpd's own limit lies above ours: it counts a connection that made room, or that
    // closed, until it has cleaned it up, a moment later; at its limit, new connections wait in
    // the listening socket's queue meanwhile.
    constexpr unsigned closing = 64;
    // A scraper's request is a few hundred bytes: 8 KiB a connection hold its line and headers
    // and keep thousands of connections cheap; a longer line gets 414, more headers 431.
    constexpr size_t requestMemory = 8192;
    // Run by a thread of ours rather than libmicrohttpd's own, so that the exchanges' deadlines
    // are kept between its events.
    Daemon daemon(MHD_start_daemon(
        MHD_USE_EPOLL, 0, Endpoint::admit, endpoint.get(), Endpoint::answer, endpoint.get(),
        MHD_OPTION_LISTEN_SOCKET, listening.get(), MHD_OPTION_NOTIFY_CONNECTION, Endpoint::count,
        endpoint.get(), MHD_OPTION_NOTIFY_COMPLETED, Endpoint::answered, endpoint.get(),
        MHD_OPTION_CONNECTION_LIMIT, connections + closing, MHD_OPTION_CONNECTION_TIMEOUT,
        idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, requestMemory, MHD_OPTION_END));
    if (!daemon) {
        error = "the web server did not start";
        return nullptr;
    }
    // The daemon closes the listening socket when it stops.
    static_cast<void>(listening.release());
    FileDescriptor stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop.valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<MetricsServer>(
        new MetricsServer(std::move(endpoint), std::move(daemon), std::move(stop), port));
}

MetricsServer::MetricsServer(std::unique_ptr<Endpoint> endpoint, Daemon daemon, FileDescriptor stop,
                             uint16_t port)
    : endpoint_(std::move(endpoint)), daemon_(std::move(daemon)), stop_(std::move(stop)),
      port_(port) {
    // The server's thread is born with every signal blocked, so that a termination signal only
    // ever reaches the main thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { serve(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

MetricsServer::~MetricsServer() {
    uint64_t one = 1;
    static_cast<void>(::write(stop_.get(), &one, sizeof one));
    thread_.join();
}

void MetricsServer::serve() {
    using Clock = std::chrono::steady_clock;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_EPOLL_FD);
    pollfd waits[] = {{info->epoll_fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
        // Until libmicrohttpd's next timeout or the first exchange's deadline, whichever is first.
        long long timeout = -1;
        MHD_UNSIGNED_LONG_LONG due = 0;
        if (MHD_get_timeout(daemon_.get(), &due) == MHD_YES) {
            timeout = static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(due, INT_MAX));
        }
        if (std::optional<Clock::time_point> deadline = endpoint_->held.nextDeadline()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            long long ms = std::max<long long>(left.count(), 0);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (::poll(waits, 2, static_cast<int>(std::min<long long>(timeout, INT_MAX))) < 0 &&
            errno != EINTR) {
            return;
        }
        if (waits[1].revents != 0) {
            return;
        }
        MHD_run(daemon_.get());
        for (int socket : endpoint_->held.overdue(Clock::now())) {
            shutdown(socket, SHUT_RDWR);
        }
    }
}
