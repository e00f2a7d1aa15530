#include "Topology.h"

#include <atomic>
#include <unistd.h>

namespace {

std::string address(int link, int end) {
    return "10.77." + std::to_string(link) + "." + std::to_string(end);
}

// nft rules in a table of the test's own, in a base chain of the hook given.
std::vector<std::string> nftTable(const std::string& exec, const std::string& hook,
                                  const std::vector<std::string>& rules) {
    std::vector<std::string> commands = {exec + "nft add table inet netcheck_test",
                                         exec + "nft add chain inet netcheck_test " + hook +
                                             " '{ type filter hook " + hook + " priority 0; }'"};
    for (const std::string& rule : rules) {
        commands.push_back(exec + "nft add rule inet netcheck_test " + hook + " " + rule);
    }
    return commands;
}

std::string portSet(const std::vector<int>& ports) {
    std::string set = "{ ";
    for (size_t i = 0; i < ports.size(); ++i) {
        set += (i ? ", " : "") + std::to_string(ports[i]);
    }
    return set + " }";
}

} // namespace

Topology::Topology(int routers) : routers_(routers) {
    static std::atomic<int> made{0};
    std::string prefix = "netcheck-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    for (int n = 1; n <= routers; ++n) {
        names_.push_back(prefix + "-r" + std::to_string(n));
    }
    names_.push_back(prefix + "-server");
    std::string script = "set -e; ip link set lo up; ";
    for (const std::string& name : names_) {
        script += "ip netns add " + name + "; ip -n " + name + " link set lo up; ip netns exec " +
                  name + " sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.ip_forward=1; ";
    }
    // Link k joins node k (its end "a") and node k+1 (its end "b").
    for (int link = 0; link <= routers; ++link) {
        std::string a = "l" + std::to_string(link) + "a";
        std::string b = "l" + std::to_string(link) + "b";
        script += ip(link) + " link add " + a + " type veth peer name " + b + "; ";
        script += ip(link) + " link set " + b + " netns " + names_[link] + "; ";
        script += ip(link) + " addr add " + address(link, 1) + "/24 dev " + a + "; ";
        script += ip(link + 1) + " addr add " + address(link, 2) + "/24 dev " + b + "; ";
        script += ip(link) + " link set " + a + " up; " + ip(link + 1) + " link set " + b + " up; ";
    }
    for (int node = 0; node <= routers + 1; ++node) {
        for (const std::string& command : routes(node)) {
            script += command + "; ";
        }
    }
    made_ = NamespaceChange::shell(script) == 0;
}

Topology::~Topology() {
    // The device's end first: the namespaces' own go in the background, and the next topology
    // would find this one's link still there.
    NamespaceChange::shell("ip link del l0a");
    for (const std::string& name : names_) {
        NamespaceChange::shell("ip netns del " + name);
    }
}

std::string Topology::server() const {
    return address(routers_, 2);
}

std::string Topology::router(int n) {
    return address(n - 1, 2);
}

std::string Topology::ip(int node) const {
    return node == 0 ? "ip" : "ip -n " + names_[node - 1];
}

std::vector<std::string> Topology::routes(int node) const {
    // Toward the server by default; back toward the device for every link behind.
    std::vector<std::string> commands;
    if (node <= routers_) {
        commands.push_back(ip(node) + " route replace default via " + address(node, 2));
    }
    for (int link = 0; link + 1 < node; ++link) {
        commands.push_back(ip(node) + " route replace " + address(link, 0) + "/24 via " +
                           address(node - 1, 1));
    }
    return commands;
}

std::string Topology::exec(int node) const {
    return node == 0 ? "" : "ip netns exec " + names_[node - 1] + " ";
}

std::unique_ptr<NamespaceChange> Topology::fault(Fault fault, const std::vector<int>& ports) const {
    int last = routers_; // the last router (or the device, with none)
    int serverNode = routers_ + 1;
    std::string reject = "tcp dport " + portSet(ports) + " reject with icmp type admin-prohibited";
    std::string farLink = "l" + std::to_string(routers_) + "a";
    std::vector<std::string> apply;
    std::vector<std::string> undo;
    switch (fault) {
    case Fault::RejectAtServer:
        apply = nftTable(exec(serverNode), "input", {reject});
        undo = {exec(serverNode) + "nft delete table inet netcheck_test"};
        break;
    case Fault::RejectAtRouter:
        apply = nftTable(exec(1), "forward", {reject});
        undo = {exec(1) + "nft delete table inet netcheck_test"};
        break;
    case Fault::ServerAbsent:
        apply = {ip(serverNode) + " addr del " + server() + "/24 dev l" + std::to_string(last) +
                 "b"};
        undo = {ip(serverNode) + " addr add " + server() + "/24 dev l" + std::to_string(last) + "b",
                ip(last) + " neigh flush dev " + farLink};
        for (const std::string& command : routes(serverNode)) {
            undo.push_back(command);
        }
        break;
    case Fault::GatewayAbsent:
        apply = {"ip route replace default via " + address(0, 99)};
        undo = {"ip route replace default via " + address(0, 2), "ip neigh flush dev l0a"};
        break;
    case Fault::RouterWithoutRoute:
        apply = {ip(last) + " route del " + address(last, 0) + "/24 dev " + farLink,
                 ip(last) + " route del default"};
        undo = {ip(last) + " route add " + address(last, 0) + "/24 dev " + farLink + " src " +
                    address(last, 1),
                ip(last) + " route add default via " + address(last, 2)};
        break;
    case Fault::DeviceCarrierDown:
        apply = {ip(1) + " link set l0b down"};
        undo = {ip(1) + " link set l0b up"};
        break;
    case Fault::FarCarrierDown:
        apply = {ip(serverNode) + " link set l" + std::to_string(last) + "b down"};
        undo = {ip(serverNode) + " link set l" + std::to_string(last) + "b up"};
        for (const std::string& command : routes(serverNode)) {
            undo.push_back(command);
        }
        break;
    case Fault::Loss:
        apply = nftTable(exec(last), "forward",
                         {"oifname " + farLink + " numgen random mod 10 '<' 3 drop",
                          "iifname " + farLink + " numgen random mod 10 '<' 3 drop"});
        undo = {exec(last) + "nft delete table inet netcheck_test"};
        break;
    case Fault::BigPacketsDropped:
        apply = nftTable(exec(last), "forward", {"meta length '>' 600 drop"});
        undo = {exec(last) + "nft delete table inet netcheck_test"};
        break;
    }
    return std::make_unique<NamespaceChange>(apply, undo);
}

std::unique_ptr<NamespaceChange> Topology::loop() const {
    int last = routers_;
    int serverNode = routers_ + 1;
    return std::make_unique<NamespaceChange>(
        std::vector<std::string>{exec(serverNode) + "sysctl -qw net.ipv4.conf.all.send_redirects=0",
                                 exec(last) + "sysctl -qw net.ipv4.conf.all.send_redirects=0",
                                 ip(last) + " route add 10.77.99.0/24 via " + server(),
                                 ip(serverNode) + " route add 10.77.99.0/24 via " +
                                     address(last, 1)},
        std::vector<std::string>{ip(last) + " route del 10.77.99.0/24",
                                 ip(serverNode) + " route del 10.77.99.0/24"});
}
