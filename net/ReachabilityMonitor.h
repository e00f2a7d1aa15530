#pragma once

#include "base/FailureClass.h"
#include "net/ReachabilityFlags.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Whether the device has a usable route to a host right now. Nothing is sent to the host, and
// every status query reads the system afresh.
class ReachabilityMonitor {
  public:
    enum class NetworkStatus { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

    // Null when no reachability target can be made for the name (empty, or holding a NUL).
    static std::unique_ptr<ReachabilityMonitor>
    reachabilityWithHostName(const std::string& hostName, std::string sysfsRoot = "/sys");

    NetworkStatus currentReachabilityStatus() const;
    // "No Connection", "WiFi" or "Cellular" for a fresh status.
    std::string currentReachabilityString() const;
    // The same words for a status already read.
    static std::string reachabilityString(NetworkStatus status);

    // The route reading that decided the latest status, and why that status is not reachable
    // (missing when it is), with the reason in words.
    const ReachabilityFlags::Route& lastRoute() const { return lastRoute_; }
    std::optional<std::pair<FailureClass, std::string>> lastFailure() const;

    bool reachableOnWWAN() const { return reachableOnWWAN_; }
    void setReachableOnWWAN(bool allowed) { reachableOnWWAN_ = allowed; }

    // The status rule: first is the reading that decides reachability, second the reading that
    // tells Wi-Fi from cellular once the host is reachable. A missing reading could not be made.
    // Why a reading does not count as reachable: no reading (no route), a link that is down
    // or without carrier, a point-to-point link that needs a connection, a modem when cellular
    // is not allowed; missing when it counts. The status rule's first step.
    static std::optional<std::pair<FailureClass, std::string>>
    failureForFlags(std::optional<uint32_t> flags, bool reachableOnWWAN);
    static NetworkStatus statusForFlags(std::optional<uint32_t> first,
                                        std::optional<uint32_t> second, bool reachableOnWWAN);

  private:
    ReachabilityMonitor(std::string hostName, std::string sysfsRoot);

    std::string hostName_;
    std::string sysfsRoot_;
    bool reachableOnWWAN_ = true;
    mutable ReachabilityFlags::Route lastRoute_;
};
