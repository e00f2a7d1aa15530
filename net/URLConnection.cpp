#include "net/URLConnection.h"

#include "base/FileDescriptor.h"
#include "net/ConnectEvidence.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

size_t dropBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

// From libcurl's code and the socket's errno only: curl's texts say "Couldn't connect to server"
// alike for a refusal, a missing route and a prohibit route.
FailureClass classify(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return FailureClass::Dns;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureClass::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
        return failureClassOfErrno(static_cast<int>(osErrno));
    case CURLE_RECV_ERROR:
        // Without a socket error libcurl itself rejected what arrived: headers over its limit,
        // a broken chunk.
        return osErrno == 0 ? FailureClass::Protocol
                            : failureClassOfErrno(static_cast<int>(osErrno));
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return FailureClass::Reset;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_OUT_OF_MEMORY:
        // libcurl 7.88 reports a line of headers too large to hold as out of memory.
        return FailureClass::Protocol;
    default:
        return FailureClass::Other;
    }
}

double milliseconds(CURL* curl, CURLINFO what) {
    curl_off_t micros = 0;
    curl_easy_getinfo(curl, what, &micros);
    return static_cast<double>(micros) / 1000.0;
}

// The connection's socket, made here so that the kernel's evidence watches it from its connect
// (a setsockopt, and a clock reading a wait, the only costs on an exchange that goes well),
// and kept open past libcurl's close so that a failed exchange's evidence can still be read.
struct Sockets {
    explicit Sockets(double limitSeconds) : evidence(limitSeconds) {}
    ConnectEvidence evidence;
    PollFunction watched; // the wait once a connect is watched
    curl_socket_t current = CURL_SOCKET_BAD;
    FileDescriptor closed;

    static curl_socket_t onOpen(void* sockets, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<Sockets*>(sockets);
        curl_socket_t made =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (made < 0 || purpose != CURLSOCKTYPE_IPCXN || address->family != AF_INET ||
            address->socktype != SOCK_STREAM || address->addrlen < sizeof(sockaddr_in)) {
            return made < 0 ? CURL_SOCKET_BAD : made;
        }
        sockaddr_in peer;
        std::memcpy(&peer, &address->addr, sizeof peer);
        self->evidence.prepare(made);
        self->watched = self->evidence.watch(made, peer, self->wait);
        self->current = made;
        return made;
    }
    static int onClose(void* sockets, curl_socket_t socket) {
        auto* self = static_cast<Sockets*>(sockets);
        FileDescriptor owned(socket);
        if (socket == self->current) {
            self->closed = std::move(owned);
        }
        return 0;
    }

    PollFunction wait;
};

// What the kernel adds to a failed exchange's class, and how far a timed-out one got.
void judge(CURL* curl, Sockets& sockets, URLConnection::Transfer& transfer) {
    if (transfer.failure == FailureClass::Timeout) {
        curl_off_t body = 0;
        long headers = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
        curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &headers);
        long requestSize = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
        transfer.stage = requestSize == 0            ? "connect"
                         : body == 0 && headers == 0 ? "answer"
                                                     : "midway";
    }
    if (sockets.current == CURL_SOCKET_BAD) {
        return;
    }
    if (auto finding = sockets.evidence.judge(*transfer.failure, transfer.stage.value_or(""))) {
        transfer.failure = finding->failure;
        if (!finding->hop.empty()) {
            transfer.hop = finding->hop;
        }
    }
}

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// The sockets libcurl wants watched and when it wants to be called again, as it tells them.
// Unlike curl_multi_fdset's sets, these hold any descriptor: with the metrics server holding
// thousands of connections, the probe's own socket gets a number above FD_SETSIZE, which
// curl_multi_fdset leaves out.
struct Watch {
    using Clock = std::chrono::steady_clock;
    std::map<curl_socket_t, short> sockets;
    std::optional<Clock::time_point> due;

    static int onSocket(CURL*, curl_socket_t socket, int what, void* watch, void*) {
        auto& sockets = static_cast<Watch*>(watch)->sockets;
        if (what == CURL_POLL_REMOVE) {
            sockets.erase(socket);
        } else {
            sockets[socket] = static_cast<short>((what & CURL_POLL_IN ? POLLIN : 0) |
                                                 (what & CURL_POLL_OUT ? POLLOUT : 0));
        }
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* watch) {
        static_cast<Watch*>(watch)->due =
            timeoutMs < 0 ? std::nullopt
                          : std::optional(Clock::now() + std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    // How long to wait: until libcurl's timer, at most a second; without a timer (a resolver
    // at work), a short while.
    int waitMs() const {
        if (!due) {
            return 100;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 1000));
    }
};

// Runs the transfer to its end as curl_easy_perform would, waiting through wait.
CURLcode perform(CURL* curl, const PollFunction& wait) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                &curl_multi_cleanup);
    Watch watch;
    if (!multi) {
        return CURLE_OUT_OF_MEMORY;
    }
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, Watch::onSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, &watch);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, Watch::onTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, &watch);
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    int running = 0;
    CURLMcode state = curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    std::vector<pollfd> fds;
    while (state == CURLM_OK && running > 0) {
        fds.clear();
        for (const auto& [socket, events] : watch.sockets) {
            fds.push_back({socket, events, 0});
        }
        int waitMs = watch.waitMs();
        int ready = waitMs == 0 ? 0 : wait(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            state = CURLM_INTERNAL_ERROR;
            break;
        }
        if (ready <= 0) {
            state = curl_multi_socket_action(multi.get(), CURL_SOCKET_TIMEOUT, 0, &running);
            continue;
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0 || state != CURLM_OK) {
                continue;
            }
            // A socket error is for libcurl to read, as its own wait leaves it: told as an
            // error alone, libcurl gives up with "select/poll returned error" and no errno. A
            // reset shows so for a moment before the hangup does.
            short ready = p.revents & POLLERR ? p.revents | p.events : p.revents;
            int events = (ready & (POLLIN | POLLHUP) ? CURL_CSELECT_IN : 0) |
                         (ready & POLLOUT ? CURL_CSELECT_OUT : 0) |
                         (ready & POLLNVAL ? CURL_CSELECT_ERR : 0);
            state = curl_multi_socket_action(multi.get(), p.fd, events, &running);
        }
    }
    CURLcode code = state == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            code = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), curl);
    return code;
}

} // namespace

void URLConnection::sendSynchronousRequestReturningResponseError(
    const URLRequest& request, std::optional<HTTPURLResponse>& response, Text& error,
    Transfer* transfer, const PollFunction& wait) {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    response.reset();
    error.reset();
    // Before the handle: libcurl may close the socket when the handle goes.
    Sockets sockets(request.timeoutInterval());
    sockets.wait = wait;
    std::unique_ptr<CURL, CurlCleanup> handle(initialised == CURLE_OK ? curl_easy_init() : nullptr);
    if (!handle) {
        error = "could not create an HTTP client";
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = "";
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.httpMethod().c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::lround(request.timeoutInterval() * 1000.0)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Straight to the host named: no proxy from http_proxy, all_proxy and the like.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, Sockets::onOpen);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, Sockets::onClose);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &sockets);
    CURLcode code = perform(curl, [&sockets](pollfd* fds, nfds_t count, int timeoutMs) {
        return sockets.watched ? sockets.watched(fds, count, timeoutMs)
                               : sockets.wait(fds, count, timeoutMs);
    });
    if (transfer != nullptr) {
        transfer->phases = {{"dns", milliseconds(curl, CURLINFO_NAMELOOKUP_TIME_T)},
                            {"connect", milliseconds(curl, CURLINFO_CONNECT_TIME_T)},
                            {"first_byte", milliseconds(curl, CURLINFO_STARTTRANSFER_TIME_T)},
                            {"total", milliseconds(curl, CURLINFO_TOTAL_TIME_T)}};
        long osErrno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
        transfer->failure =
            code == CURLE_OK ? std::nullopt : std::optional<FailureClass>(classify(code, osErrno));
        transfer->hop.reset();
        transfer->stage.reset();
        if (transfer->failure) {
            judge(curl, sockets, *transfer);
        }
    }
    if (code != CURLE_OK) {
        error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        return;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response = HTTPURLResponse{status};
}
