#pragma once

#include "base/FileDescriptor.h"
#include "model/RunStatus.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Tells systemd how the service does, through the notify socket it names in NOTIFY_SOCKET
// (the documented datagram protocol): READY=1 once the first tick is scheduled, WATCHDOG=1
// after each tick, so that a tick loop that stops is restarted, and STATUS= the state line
// that systemctl status shows. Nothing ever waits on the socket: a manager that does not read
// (a full socket) or a socket that is missing or is none loses that message, and one log line
// says so, again only once messages went through in between. Outside a service (no
// NOTIFY_SOCKET) it is not made at all.
class ServiceNotifier {
  public:
    // The longest a tick keeps the loop from the next keep-alive: the SQL probe's connect and
    // statement, and both again after one reset, each within its limit, then the second to the
    // next tick.
    static constexpr double longestTickSeconds = 4.0 * 2 + 1;

    // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID; none when NOTIFY_SOCKET is unset.
    static std::unique_ptr<ServiceNotifier> fromEnvironment();
    // socket: an absolute path, or @name for an abstract one. watchdogUsec and watchdogPid as
    // systemd sets them; each value that cannot be used gets a log line.
    ServiceNotifier(std::string_view socket, std::optional<std::string_view> watchdogUsec,
                    std::optional<std::string_view> watchdogPid);

    // Once; a tick before it says it.
    void ready(std::string_view status);
    // After a tick: the keep-alive, when the watchdog is on, and the state line.
    void tick(std::string_view status);
    void stopping();

    // Whether ticks send WATCHDOG=1, and the watchdog's time when systemd gave a usable one.
    bool watchdog() const { return watchdog_; }
    std::optional<std::chrono::microseconds> watchdogTime() const { return watchdogTime_; }

    // "Down: Connection refused — next: Nothing on 10.0.0.5 accepts connections on port 9567:
    // …", "Good: OK in 2.4 ms"; one line.
    static std::string statusLine(const RunStatus& status);

  private:
    void send(const std::string& message);
    void readWatchdog(std::optional<std::string_view> usec, std::optional<std::string_view> pid);

    std::string socket_; // as NOTIFY_SOCKET gave it; empty when it cannot be used
    FileDescriptor fd_;
    bool watchdog_ = false;
    bool ready_ = false;
    std::optional<std::chrono::microseconds> watchdogTime_;
    int failedWith_ = 0; // the errno last said in a log line; 0 after a message went through
};
