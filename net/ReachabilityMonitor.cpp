#include "net/ReachabilityMonitor.h"

#include "net/ReachabilityFlags.h"

ReachabilityMonitor::ReachabilityMonitor(std::string hostName, std::string sysfsRoot)
    : hostName_(std::move(hostName)), sysfsRoot_(std::move(sysfsRoot)) {}

std::unique_ptr<ReachabilityMonitor>
ReachabilityMonitor::reachabilityWithHostName(const std::string& hostName, std::string sysfsRoot) {
    if (hostName.empty() || hostName.find('\0') != std::string::npos) {
        return nullptr;
    }
    return std::unique_ptr<ReachabilityMonitor>(
        new ReachabilityMonitor(hostName, std::move(sysfsRoot)));
}

std::optional<std::pair<FailureClass, std::string>>
ReachabilityMonitor::failureForFlags(std::optional<uint32_t> flags, bool reachableOnWWAN) {
    using F = ReachabilityFlags;
    if (!flags) {
        return std::pair{FailureClass::NoRoute, std::string("No route to the host")};
    }
    if ((*flags & F::Reachable) == 0) {
        return std::pair{FailureClass::LinkDown,
                         std::string((*flags & F::ConnectionRequired) != 0 ? "Link has no carrier"
                                                                           : "Link is down")};
    }
    if ((*flags & F::ConnectionRequired) != 0 && (*flags & F::TransientConnection) != 0) {
        return std::pair{FailureClass::LinkDown,
                         std::string("Point-to-point link needs a connection")};
    }
    if ((*flags & F::IsWWAN) != 0 && !reachableOnWWAN) {
        return std::pair{FailureClass::CellularNotAllowed,
                         std::string("Route runs over a cellular modem, which is not allowed")};
    }
    return std::nullopt;
}

ReachabilityMonitor::NetworkStatus
ReachabilityMonitor::statusForFlags(std::optional<uint32_t> first, std::optional<uint32_t> second,
                                    bool reachableOnWWAN) {
    using F = ReachabilityFlags;
    if (failureForFlags(first, reachableOnWWAN)) {
        return NetworkStatus::NotReachable;
    }
    if (second && (*second & F::Reachable) != 0 && (*second & F::IsWWAN) == 0) {
        return NetworkStatus::ReachableViaWiFi;
    }
    return NetworkStatus::ReachableViaWWAN;
}

ReachabilityMonitor::NetworkStatus ReachabilityMonitor::currentReachabilityStatus() const {
    lastRoute_ = ReachabilityFlags::readRoute(hostName_, sysfsRoot_);
    auto first = lastRoute_.flags;
    std::optional<uint32_t> second;
    if (statusForFlags(first, first, reachableOnWWAN_) != NetworkStatus::NotReachable) {
        second = ReachabilityFlags::read(hostName_, sysfsRoot_);
    }
    return statusForFlags(first, second, reachableOnWWAN_);
}

std::optional<std::pair<FailureClass, std::string>> ReachabilityMonitor::lastFailure() const {
    if (lastRoute_.failure == FailureClass::Dns) {
        return std::pair{FailureClass::Dns, std::string("Host name did not resolve")};
    }
    if (lastRoute_.failure == FailureClass::Other) {
        return std::pair{FailureClass::Other, lastRoute_.error};
    }
    return failureForFlags(lastRoute_.flags, reachableOnWWAN_);
}

std::string ReachabilityMonitor::currentReachabilityString() const {
    return reachabilityString(currentReachabilityStatus());
}

std::string ReachabilityMonitor::reachabilityString(NetworkStatus status) {
    const char* text = "No Connection";
    switch (status) {
    case NetworkStatus::ReachableViaWiFi:
        text = "WiFi";
        break;
    case NetworkStatus::ReachableViaWWAN:
        text = "Cellular";
        break;
    case NetworkStatus::NotReachable:
        break;
    }
    return text;
}
