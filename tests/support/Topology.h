#pragma once

#include "NamespaceChange.h"

#include <memory>
#include <string>
#include <vector>

// Network namespaces a test makes for itself (ip netns add), joined by veth pairs into a line:
// the test's own namespace is the device, then the routers, then the server. With no router
// the device and the server share one link. Each link k is 10.77.k.0/24: the node before it
// has .1, the node after it .2, so the device is 10.77.0.1, its gateway (or the server)
// 10.77.0.2, and the server 10.77.N.2 behind N routers. Routers forward and, like the server,
// answer with ICMP as fast as asked (no rate limit), so that a test's probes are answered alike
// every time. The namespaces go when the topology does.
class Topology {
  public:
    // What a case breaks, for as long as the change it gets lives.
    enum class Fault {
        RejectAtServer,     // the server's firewall: the ports rejected, ICMP admin-prohibited
        RejectAtRouter,     // the first router's firewall, the same
        ServerAbsent,       // nobody has the server's address (no router: ARP unanswered)
        GatewayAbsent,      // the device's default route through an address nobody has
        RouterWithoutRoute, // the last router has no route to the server's link
        DeviceCarrierDown,  // the device's link has no carrier (the far end is down)
        FarCarrierDown,     // the last router's link to the server has no carrier
        Loss,               // 30 % of the packets lost each way on the server's link
        BigPacketsDropped,  // packets over 600 bytes dropped silently on the server's link
    };

    explicit Topology(int routers);
    ~Topology();
    Topology(const Topology&) = delete;
    Topology& operator=(const Topology&) = delete;

    int routers() const { return routers_; }
    static std::string device() { return "10.77.0.1"; }
    static std::string gateway() { return "10.77.0.2"; }
    std::string server() const;
    // The address router n (from 1) answers from toward the device.
    static std::string router(int n);
    const std::string& serverNamespace() const { return names_.back(); }
    // Router n's namespace, from 1.
    const std::string& routerNamespace(int n) const { return names_[n - 1]; }
    // Whether it could be made; each command it ran failed otherwise.
    bool made() const { return made_; }

    // The fault in place until the change ends; ports are the TCP ports a firewall rejects.
    std::unique_ptr<NamespaceChange> fault(Fault fault,
                                           const std::vector<int>& ports = {80, 9567}) const;
    // Sends what the server's link carries for 10.77.99.0/24 back and forth between the last
    // router and the server, until the change ends: a routing loop for 10.77.99.1.
    std::unique_ptr<NamespaceChange> loop() const;
    static std::string loopHost() { return "10.77.99.1"; }

  private:
    // "ip -n NAME" for node k (1..N routers, N+1 the server); "ip" for the device (0).
    std::string ip(int node) const;
    std::string exec(int node) const;
    // The routes node k is made with, as commands that put them back.
    std::vector<std::string> routes(int node) const;

    int routers_;
    std::vector<std::string> names_; // the routers' and then the server's
    bool made_ = false;
};
