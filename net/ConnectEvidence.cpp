#include "net/ConnectEvidence.h"

#include "net/ErrorQueue.h"
#include "net/NextHop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/tcp.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

namespace {

// The kernel's tcpi_state of a connect that waits for its SYN to be answered.
constexpr uint8_t synSent = 2;

std::string textOf(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::optional<tcp_info> tcpInfo(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return std::nullopt;
    }
    return info;
}

// What the next hop says of a connect that got no answer, or that the kernel gave up on.
std::optional<FailureFinding> fromNextHop(const in_addr& host) {
    auto hop = NextHop::read(host);
    if (!hop) {
        return std::nullopt;
    }
    if (!hop->carrier) {
        return FailureFinding{FailureClass::LinkDown, ""};
    }
    if (NextHop::unanswered(hop->neighbour)) {
        return FailureFinding{FailureClass::NoNeighbour, textOf(hop->address)};
    }
    return std::nullopt;
}

// What an ICMP error about the connection's own packets says, if one came.
std::optional<FailureFinding> fromErrorQueue(int socket, const sockaddr_in& peer) {
    auto packet = ErrorQueue::packetOf(socket, peer, true);
    auto entry = packet ? ErrorQueue::read(socket, *packet) : std::nullopt;
    if (!entry || !entry->icmp || entry->type != ICMP_DEST_UNREACH) {
        return std::nullopt;
    }
    switch (entry->code) {
    case ICMP_NET_ANO:
    case ICMP_HOST_ANO:
    case ICMP_PKT_FILTERED:
        return FailureFinding{FailureClass::Filtered, textOf(entry->offender)};
    case ICMP_PORT_UNREACH:
        return std::nullopt;
    case ICMP_HOST_UNREACH:
        // This device's own, or said while its neighbour table still asks: nobody on the link
        // answered for the next hop, or the link lost its carrier while it asked.
        if (auto own = fromNextHop(peer.sin_addr)) {
            return own;
        }
        if (ErrorQueue::fromThisDevice(*entry, *packet)) {
            auto hop = NextHop::read(peer.sin_addr);
            return FailureFinding{FailureClass::NoNeighbour,
                                  textOf(hop ? hop->address : peer.sin_addr)};
        }
        return FailureFinding{FailureClass::Unreachable, textOf(entry->offender)};
    default:
        return FailureFinding{FailureClass::Unreachable, textOf(entry->offender)};
    }
}

} // namespace

ConnectEvidence::ConnectEvidence(double limitSeconds)
    : secondsAfter_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(limitSeconds / 3))) {}

void ConnectEvidence::prepare(int socket) {
    ErrorQueue::enable(socket);
}

PollFunction ConnectEvidence::watch(int socket, const sockaddr_in& peer, PollFunction wait) {
    socket_ = socket;
    peer_ = peer;
    wait_ = std::move(wait);
    due_ = Clock::now() + secondsAfter_;
    looked_ = false;
    seconds_.clear();
    return [this](pollfd* fds, nfds_t count, int timeoutMs) { return poll(fds, count, timeoutMs); };
}

int ConnectEvidence::secondsAnswered() const {
    return static_cast<int>(std::count_if(seconds_.begin(), seconds_.end(),
                                          [](const Second& second) { return second.answered; }));
}

size_t ConnectEvidence::openSeconds() const {
    return static_cast<size_t>(
        std::count_if(seconds_.begin(), seconds_.end(),
                      [](const Second& second) { return second.socket.valid(); }));
}

void ConnectEvidence::startSeconds() {
    for (int i = 0; i < secondAttempts; ++i) {
        Second second;
        second.socket =
            FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!second.socket.valid()) {
            break;
        }
        int made =
            connect(second.socket.get(), reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
        if (made == 0) {
            second.answered = true;
        }
        if (made == 0 || errno != EINPROGRESS) {
            second.socket = FileDescriptor();
        }
        seconds_.push_back(std::move(second));
    }
}

void ConnectEvidence::collect(const pollfd* entries) {
    for (Second& second : seconds_) {
        if (!second.socket.valid()) {
            continue;
        }
        const pollfd& entry = *entries++;
        if (entry.revents == 0) {
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(second.socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        // A refusal answers too: the host is there and its packets come back.
        second.answered = error == 0 || error == ECONNREFUSED;
        second.socket = FileDescriptor();
    }
}

int ConnectEvidence::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    auto now = Clock::now();
    auto until =
        timeoutMs < 0 ? Clock::time_point::max() : now + std::chrono::milliseconds(timeoutMs);
    // The usual case: nothing to start before this wait ends, nothing of the witness's own open.
    if ((looked_ || until <= due_) && openSeconds() == 0) {
        return wait_(fds, count, timeoutMs);
    }
    std::vector<pollfd> all;
    for (;;) {
        if (!looked_ && now >= due_) {
            looked_ = true;
            auto info = tcpInfo(socket_);
            if (info && info->tcpi_state == synSent) {
                startSeconds();
            }
        }
        all.assign(fds, fds + count);
        for (const Second& second : seconds_) {
            if (second.socket.valid()) {
                all.push_back({second.socket.get(), POLLOUT, 0});
            }
        }
        // Until the caller's wait ends, or until the second attempts are due.
        auto end = looked_ ? until : std::min(until, due_);
        int left = end == Clock::time_point::max()
                       ? -1
                       : static_cast<int>(std::max<long long>(
                             0, std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
        int ready = wait_(all.data(), all.size(), left);
        if (ready < 0) {
            return ready;
        }
        collect(all.data() + count);
        int own = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = all[i].revents;
            own += fds[i].revents != 0 ? 1 : 0;
        }
        now = Clock::now();
        // Only the witness's own were ready, or it was their time: the caller's wait goes on.
        if (own > 0 || now >= until) {
            return own;
        }
    }
}

std::optional<FailureFinding> ConnectEvidence::judge(FailureClass failure, std::string_view stage) {
    if (socket_ < 0) {
        return std::nullopt;
    }
    if (stage == "answer" || stage == "midway") {
        // Connected, then silence: TCP's own counts tell lost packets from a silent server.
        auto info = tcpInfo(socket_);
        if (info && (info->tcpi_total_retrans > 0 || info->tcpi_rcv_ooopack > 0)) {
            return FailureFinding{FailureClass::Loss, ""};
        }
        return std::nullopt;
    }
    bool unanswered = failure == FailureClass::Timeout || failure == FailureClass::NoRoute ||
                      failure == FailureClass::LinkDown;
    if (!unanswered && failure != FailureClass::Reset) {
        return std::nullopt;
    }
    if (auto finding = fromErrorQueue(socket_, peer_)) {
        return finding;
    }
    if (!unanswered) {
        return std::nullopt;
    }
    if (auto finding = fromNextHop(peer_.sin_addr)) {
        return finding;
    }
    if (failure == FailureClass::Timeout && secondsAnswered() > 0) {
        return FailureFinding{FailureClass::Loss, ""};
    }
    return std::nullopt;
}
