#include "pgsession/ServerConnector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::string numericAddress(const addrinfo& entry) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = entry.ai_family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(entry.ai_addr)->sin6_addr)
                          : &reinterpret_cast<const sockaddr_in*>(entry.ai_addr)->sin_addr;
    inet_ntop(entry.ai_family, raw, text, sizeof text);
    return text;
}

} // namespace

std::string ServerConnector::identity(const std::string& host, const std::string& address,
                                      const std::string& port) {
    std::string shown = host.empty() ? address : host;
    std::string text = "connection to server at \"" + shown + "\"";
    if (!address.empty() && address != shown) {
        text += " (" + address + ")";
    }
    return text + ", port " + port + " failed: ";
}

ServerConnector::Result ServerConnector::open(const std::string& host, const std::string& hostaddr,
                                              const std::string& port, const Deadline& deadline,
                                              const PollFunction& wait, ConnectWitness* witness) {
    Result result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = hostaddr.empty() ? 0 : AI_NUMERICHOST;
    hints.ai_flags |= AI_NUMERICSERV;
    const std::string& name = hostaddr.empty() ? host : hostaddr;
    addrinfo* found = nullptr;
    int lookup = getaddrinfo(name.c_str(), port.c_str(), &hints, &found);
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    if (lookup != 0) {
        result.failure = FailureClass::Dns;
        result.text = hostaddr.empty() ? "could not translate host name \"" + host +
                                             "\" to address: " + gai_strerror(lookup) + "\n"
                                       : "could not parse network address \"" + hostaddr +
                                             "\": " + gai_strerror(lookup) + "\n";
        return result;
    }
    for (addrinfo* entry = addresses.get(); entry; entry = entry->ai_next) {
        result.address = numericAddress(*entry);
        std::string prefix = identity(host, result.address, port);
        FileDescriptor socket(
            ::socket(entry->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            // This device's own fault (no descriptor left, no such address family), in libpq's
            // words; the next address may still do.
            result.error = errno;
            result.failure = failureClassOfErrno(result.error);
            result.text +=
                prefix + "could not create socket: " + std::strerror(result.error) + "\n";
            continue;
        }
        int error = 0;
        bool watched = witness != nullptr && entry->ai_family == AF_INET;
        PollFunction connectWait = wait;
        if (watched) {
            sockaddr_in peer;
            std::memcpy(&peer, entry->ai_addr, sizeof peer);
            witness->prepare(socket.get());
            connectWait = witness->watch(socket.get(), peer, wait);
        }
        // The kernel's evidence, when a witness reads it, for an IPv4 attempt that failed.
        auto judged = [&](FailureClass failure, std::string_view stage) {
            if (watched) {
                if (auto finding = witness->judge(failure, stage)) {
                    result.hop = finding->hop;
                    return finding->failure;
                }
            }
            return failure;
        };
        if (connect(socket.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                Deadline::Wait ready = deadline.waitFor(socket.get(), POLLOUT, connectWait);
                if (ready == Deadline::Wait::Expired) {
                    result.timedOut = true;
                    result.failure = judged(FailureClass::Timeout, "connect");
                    result.text += prefix + "timeout expired\n";
                    return result;
                }
                socklen_t length = sizeof error;
                if (ready == Deadline::Wait::Failed ||
                    getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
        if (error == 0) {
            result.socket = std::move(socket);
            result.failure.reset();
            result.text.clear();
            return result;
        }
        result.failure = judged(failureClassOfErrno(error), "");
        result.error = error;
        result.text += prefix + std::strerror(error) +
                       "\n\tIs the server running on that host and accepting TCP/IP "
                       "connections?\n";
    }
    return result;
}
