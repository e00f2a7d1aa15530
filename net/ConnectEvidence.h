#pragma once

#include "base/ConnectWitness.h"
#include "base/FileDescriptor.h"

#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <vector>

// What the kernel knows of one TCP connection that failed, read from its socket and the
// routing tables after the failure: the ICMP error queued on the socket (a firewall's
// rejection, a router that cannot reach the host, this device's own "nobody answers on the
// link"), and for a connect that got no answer, the next hop's neighbour entry and the link's
// carrier; for an exchange that went silent once connected, whether TCP itself saw packets
// lost (segments it sent again, or that came out of order).
//
// A connect still unanswered after a third of its limit gets second attempts: a few more
// connects to the same address and port while the first one waits. One of them answered while
// the first never was says the server is up and listening and the first one's packets were
// lost on the way; none answered leaves it open (the host down, a firewall that drops, or
// loss too heavy to tell). An answered one is closed at once, before it sends a byte. A tick
// that goes well pays a clock reading a wait; only a connect that is slow to be answered pays
// for the attempts, a few SYNs.
class ConnectEvidence : public ConnectWitness {
  public:
    static constexpr int secondAttempts = 3;

    // limitSeconds: the whole connection's limit, which the second attempts start a third into.
    explicit ConnectEvidence(double limitSeconds);
    ConnectEvidence(const ConnectEvidence&) = delete;
    ConnectEvidence& operator=(const ConnectEvidence&) = delete;

    void prepare(int socket) override;
    PollFunction watch(int socket, const sockaddr_in& peer, PollFunction wait) override;
    std::optional<FailureFinding> judge(FailureClass failure, std::string_view stage) override;

    // The second attempts made for the connect watched now, and how many were answered.
    int secondsMade() const { return static_cast<int>(seconds_.size()); }
    int secondsAnswered() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Second {
        FileDescriptor socket;
        bool answered = false;
    };

    int poll(pollfd* fds, nfds_t count, int timeoutMs);
    void startSeconds();
    // Takes what poll said of the open second attempts, in the order entries lists them.
    void collect(const pollfd* entries);
    size_t openSeconds() const;

    Clock::duration secondsAfter_;
    int socket_ = -1;
    sockaddr_in peer_{};
    PollFunction wait_;
    Clock::time_point due_;
    bool looked_ = false;
    std::vector<Second> seconds_;
};
