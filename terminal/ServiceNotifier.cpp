/*
 * Sends the service's state as datagrams to the Unix socket named in the environment. The
 * constructor checks the name and the watchdog values once: a refused name leaves socket_ empty,
 * which turns every later send into a no-op, and the watchdog values decide whether a tick carries
 * a keep-alive. The start is announced by whichever comes first, ready or tick, through the flag
 * they share. Failures reach no caller; they end in send, which logs them when the error changes.
 */
#include "terminal/ServiceNotifier.h"

#include "base/SystemLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Keeps an unset variable (nullopt) apart from one set to nothing (an empty view). The view points
// into the environment itself, so it holds only until that variable is changed.
std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Digits only, without sign or blanks, and within 63 bits.
std::optional<unsigned long long> number(std::string_view text) {
    // Eighteen digits reach at most 999999999999999999, below 2^63, so the conversion cannot
    // overflow. Leading zeros count towards the length.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The copy gives strtoull the terminating NUL that a view does not promise.
    return std::strtoull(std::string(text).c_str(), nullptr, 10);
}

std::string shown(std::string_view value) {
    return SystemLog::printable(value.substr(0, 120));
}

} // namespace

std::unique_ptr<ServiceNotifier> ServiceNotifier::fromEnvironment() {
    auto socket = environment("NOTIFY_SOCKET");
    if (!socket) {
        return nullptr;
    }
    return std::make_unique<ServiceNotifier>(*socket, environment("WATCHDOG_USEC"),
                                             environment("WATCHDOG_PID"));
}

ServiceNotifier::ServiceNotifier(std::string_view socket,
                                 std::optional<std::string_view> watchdogUsec,
                                 std::optional<std::string_view> watchdogPid) {
    // A lone "@" names nothing and is refused, as is an empty value.
    if (!(socket.starts_with('/') || (socket.starts_with('@') && socket.size() > 1))) {
        SystemLog::log("NOTIFY_SOCKET='%s' is neither an absolute path nor an abstract socket "
                       "(@name): systemd is not told how the service does",
                       shown(socket).c_str());
        return;
    }
    // A path needs one byte for its terminating NUL, so with Linux's 108-byte sun_path the longest
    // name is 107 bytes. The copy in send relies on this bound.
    if (socket.size() >= sizeof(sockaddr_un::sun_path)) {
        SystemLog::log("NOTIFY_SOCKET is %zu bytes long, longer than a socket's name may be: "
                       "systemd is not told how the service does",
                       socket.size());
        return;
    }
    // Set only after both checks, since a non-empty socket_ is what lets send go on.
    socket_ = socket;
    // Never connected: each datagram carries the address, so a socket that appears or is replaced
    // later is still reached.
    fd_ = FileDescriptor(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    readWatchdog(watchdogUsec, watchdogPid);
}

void ServiceNotifier::readWatchdog(std::optional<std::string_view> usec,
                                   std::optional<std::string_view> pid) {
    if (!usec) {
        return; // no watchdog asked for
    }
    if (pid) {
        auto process = number(*pid);
        // A WATCHDOG_PID that is no number counts as another process too.
        if (!process || *process != static_cast<unsigned long long>(getpid())) {
            // Set for another process (a parent's, inherited): its watchdog, not ours.
            SystemLog::log("WATCHDOG_PID='%s' is not this process (%d): no watchdog keep-alive "
                           "is sent",
                           shown(*pid).c_str(), static_cast<int>(getpid()));
            return;
        }
    }
    auto time = number(*usec);
    if (time && *time == 0) {
        SystemLog::log("WATCHDOG_USEC is 0, which asks for no watchdog: no keep-alive is sent");
        return;
    }
    // Set before the number is looked at: "30s" still turns the keep-alive on, only without a
    // known time, while "0" has already returned.
    watchdog_ = true;
    if (!time) {
        // systemd would have given a number: the unit's WatchdogSec= still holds, so the
        // keep-alive goes all the same.
        SystemLog::log("WATCHDOG_USEC='%s' is not a number of microseconds: the watchdog "
                       "keep-alive goes with every tick all the same",
                       shown(*usec).c_str());
        return;
    }
    watchdogTime_ = std::chrono::microseconds(*time);
    double seconds = static_cast<double>(*time) / 1e6;
    // With longestTickSeconds at 9 the limit is 18 s: 10000000 microseconds are 10 s and get the
    // hint, 18000000 do not. The watchdog stays on either way.
    if (seconds < 2 * longestTickSeconds) {
        SystemLog::log("The watchdog's %g s (WatchdogSec=) leaves too little room for the longest "
                       "tick, %g s: a slow tick within its limits could be taken for a stuck one; "
                       "give WatchdogSec= at least %g s",
                       seconds, longestTickSeconds, 2 * longestTickSeconds);
    }
}

void ServiceNotifier::ready(std::string_view status) {
    if (!ready_) {
        ready_ = true;
        send("READY=1\nSTATUS=" + std::string(status));
    }
}

void ServiceNotifier::tick(std::string_view status) {
    // A first tick that runs before the start is told is the start as well.
    std::string message = ready_ ? "" : "READY=1\n";
    // Set whether or not the datagram arrives, so a lost READY=1 is not repeated.
    ready_ = true;
    send(message + (watchdog_ ? "WATCHDOG=1\n" : "") + "STATUS=" + std::string(status));
}

void ServiceNotifier::stopping() {
    send("STOPPING=1");
}

void ServiceNotifier::send(const std::string& message) {
    if (socket_.empty()) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_.data(), socket_.size());
    socklen_t length = sizeof address;
    if (socket_.front() == '@') {
        address.sun_path[0] = '\0'; // abstract: the name is its bytes, no terminating NUL
        // For "@ab" on Linux the length is 2 + 3 = 5. Passing the whole structure, as for a path,
        // would make its trailing zeros part of the name.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
    }
    ssize_t sent = fd_.valid() ? ::sendto(fd_.get(), message.data(), message.size(),
                                          MSG_DONTWAIT | MSG_NOSIGNAL,
                                          reinterpret_cast<sockaddr*>(&address), length)
                               : -1;
    int error = sent >= 0 ? 0 : (fd_.valid() ? errno : EBADF);
    // Logs on a change of error only: two full sockets in a row give one line, a full one and then
    // a refused connection give two, and a success in between lets the same error be logged again.
    if (error != 0 && error != failedWith_) {
        if (error == EAGAIN || error == EWOULDBLOCK) {
            SystemLog::log("systemd's notify socket %s is full: what the service tells it is "
                           "left out until it reads again; the probes go on",
                           shown(socket_).c_str());
        } else {
            SystemLog::log("Cannot tell systemd how the service does through NOTIFY_SOCKET %s "
                           "(%s); the probes go on",
                           shown(socket_).c_str(), std::strerror(error));
        }
    }
    failedWith_ = error;
}

std::string ServiceNotifier::statusLine(const RunStatus& status) {
    // Before the first tick, what runs.
    std::string line = status.state.empty() ? status.target : status.state;
    // Before the first record both parts may be the target, and the comparison below keeps it from
    // standing there twice.
    const std::string& last = status.lastRecord ? status.lastTick : status.target;
    if (!last.empty() && last != line) {
        line += ": " + last;
    }
    if (status.lastRecord && !status.lastRecord->outcome.ok && !status.next.empty()) {
        line += " \u2014 next: " + status.next;
    }
    // One line: a state line is made of one-line texts, but systemd takes a line break as the
    // end of the field.
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}
