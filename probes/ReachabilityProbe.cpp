#include "probes/ReachabilityProbe.h"

#include "base/Elapsed.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "net/ReachabilityMonitor.h"

#include <chrono>

ProbeOutcome ReachabilityProbe::probe(const std::string& host) {
    auto start = std::chrono::steady_clock::now();
    auto monitor = ReachabilityMonitor::reachabilityWithHostName(host);
    auto status = monitor ? monitor->currentReachabilityStatus()
                          : ReachabilityMonitor::NetworkStatus::NotReachable;
    double routeMs = Elapsed::millisecondsSince(start);
    ProbeOutcome outcome = ProbeOutcome::success();
    if (monitor) {
        if (auto failure = monitor->lastFailure();
            failure && status == ReachabilityMonitor::NetworkStatus::NotReachable) {
            outcome = ProbeOutcome::failed(failure->first, failure->second);
        }
        const auto& route = monitor->lastRoute();
        if (!route.interface.empty()) {
            outcome.interface = route.interface;
        }
        if (!route.source.empty()) {
            outcome.source = route.source;
        }
    } else {
        outcome = ProbeOutcome::failed(FailureClass::Dns, "Host name cannot be looked up");
    }
    outcome.phases = {{"route", routeMs}};
    if (status != ReachabilityMonitor::NetworkStatus::NotReachable) {
        return outcome;
    }
    Text text;
    if (monitor) {
        // The words of the reading that scored the tick: a link that came up since cannot make
        // a tick scored -1 say "WiFi".
        text = ReachabilityMonitor::reachabilityString(status);
    }
    SystemLog::log("%s", TextFormat::object(text));
    return outcome;
}
