/*
 * Looks up the texts of a failure class in two constant tables. entries gives a class its name,
 * its screen words and its general next step; variants holds more exact next steps for some
 * classes, chosen by a second key. A next step is sought in variants first and falls back to the
 * class's row in entries. The texts leave here as templates, with braces and brackets still in
 * them. The views returned point at literals, so they stay valid for the whole run.
 */
#include "model/FailureWords.h"

#include <array>

namespace {

// The members are views of literals, which lets the table be constexpr and hand out text without
// copying; a view of a string built at run time could dangle.
struct Entry {
    FailureClass value;
    // failureClassNamed reads this back and the metrics use it as the failure label, so a changed
    // name no longer matches records and queries that hold the old one.
    std::string_view name;  // in the record file
    std::string_view words; // on the screen
    // What a field engineer checks first; NextStep fills in the values (see NextStep.h).
    std::string_view nextStep;
};

// A next step that depends on what the evidence says (NextStep::variant): where the firewall
// or the silent neighbour is, how far a timed-out exchange got.
struct Variant {
    // Class and variant together are the key: Timeout has four rows (connect, answer, midway and
    // path), while a class without rows here has just its general step.
    FailureClass value;
    // Has to match what the caller passes letter for letter; a word not found gives no error, just
    // the class's general next step.
    std::string_view variant;
    std::string_view nextStep;
};

// Rows may stand in any order, but a pair of class and variant given twice would yield the first.
// The count must match the rows: too many do not compile, too few leave a row of zeros at the end,
// whose empty variant would match a lookup without variant for the class numbered 0 and give an
// empty text.
constexpr std::array<Variant, 10> variants = {{
    {FailureClass::Filtered, "host",
     "The firewall of {host} itself rejects the connections[ to port {port}]: open the port "
     "there for this device[ ({source})]"},
    {FailureClass::Filtered, "between",
     "A firewall at {hop}, between this device and {host}, rejects the connections[ to port "
     "{port}]: have its administrator let this device[ ({source})] through"},
    {FailureClass::NoNeighbour, "host",
     "Nobody on the link[ {interface}] answers for {host}: the host is off or not on this "
     "network, check that it runs, and that this device is on its network or VLAN"},
    {FailureClass::NoNeighbour, "between",
     "Nobody on the link[ {interface}] answers for the gateway {hop}: it is off, or this "
     "device is on the wrong network or VLAN, check the cable or Wi-Fi and the gateway set"},
    {FailureClass::Timeout, "connect",
     "{host} did not answer the connect[ on port {port}] in time: check that the host is up, "
     "that no firewall drops packets[ from {source}], and (netcheck --diagnose) that the path "
     "does not lose them"},
    {FailureClass::Timeout, "answer",
     "{host} accepted the connection[ on port {port}] and then sent nothing: the server "
     "program hangs or is overloaded, check its log and its load, or its answers are lost on "
     "the way (netcheck --diagnose tells whether packets are lost or too big to pass)"},
    {FailureClass::Timeout, "midway",
     "{host}'s answer[ on port {port}] stopped midway: packets may be lost or too big to pass "
     "on the way (run netcheck --diagnose), or the server stalled, check its log"},
    {FailureClass::Loss, "host",
     "Packets to {host} are lost on the last link, into the host: check that link (cable, Wi-Fi "
     "signal) and the host's load, or tell the network's administrator"},
    {FailureClass::Loss, "between",
     "Packets to {host} are lost from {hop} on: check the links from there (cable, Wi-Fi signal, "
     "a busy uplink), or tell the network's administrator"},
    {FailureClass::Timeout, "path",
     "Packets to {host} go no further than[ {hop}]: the link beyond it is down or a firewall "
     "there drops them, tell the network's administrator"},
}};

// Other has to stay last, as entryOf falls back to the last row. Each class and each name stands
// once, since the searches stop at the first match. A new class needs a row here and a higher
// count; without a row it would be written to records as other and read back as Other.
constexpr std::array<Entry, 25> entries = {{
    {FailureClass::Dns, "dns", "Host name not found",
     "This device cannot look up {host}: check its DNS server, or build netcheck with the test "
     "host's address"},
    {FailureClass::NoRoute, "no_route", "No route to host",
     "This device has no route to {host}: check the Wi-Fi or cable, and the VPN"},
    {FailureClass::LinkDown, "link_down", "Link is down",
     "The link[ {interface}] to {host} is down: check the cable or the Wi-Fi connection, or bring "
     "the link up"},
    {FailureClass::CellularNotAllowed, "cellular_not_allowed", "Cellular not allowed",
     "The route to {host} runs over the modem[ {interface}]: connect Wi-Fi or a cable, or allow "
     "cellular"},
    {FailureClass::Refused, "refused", "Connection refused",
     "Nothing on {host} accepts connections[ on port {port}]: start the server there, or open the "
     "port in its firewall"},
    {FailureClass::Timeout, "timeout", "No answer in time",
     "No answer from {host}[ on port {port}] in time: check that the server is up and not "
     "overloaded, and that no firewall drops packets[ from {source}]"},
    {FailureClass::Reset, "reset", "Connection reset",
     "The connection to {host}[ on port {port}] was cut: check the server's log, and any proxy "
     "or firewall in between"},
    {FailureClass::Protocol, "protocol", "Unexpected answer",
     "The program on {host}[ at port {port}] does not answer as expected: check which server "
     "listens there, and any proxy in between"},
    {FailureClass::HttpStatus, "http_status", "HTTP error",
     "The web server on {host}[ at port {port}] answers GET / with an error: check its "
     "configuration and its log"},
    {FailureClass::Auth, "auth", "Password rejected",
     "The server rejects the password of {role}: set the right one in {password_variable}"},
    {FailureClass::LoginDenied, "login_denied", "Login not allowed",
     "The server does not admit {role}[ from {source}]: its pg_hba.conf needs an entry for this "
     "device's address, and the role needs LOGIN"},
    {FailureClass::NoPassword, "no_password", "No password set",
     "The server asks for the password of {role}: set it in {password_variable}"},
    {FailureClass::InsecureAuth, "insecure_auth", "Refused clear-text password request",
     "The server asks for the password in clear text: have its pg_hba.conf use scram-sha-256 for "
     "{role}[ from {source}]"},
    {FailureClass::Database, "database", "Database unavailable",
     "The database {database} on {host} is missing or takes no connections: ask the server's "
     "administrator to create or open it"},
    {FailureClass::Query, "query", "Query failed",
     "The server on {host} refused SELECT 1 for {role}: look for the error in the server's log"},
    {FailureClass::Lost, "lost", "Connection lost",
     "The connection to {host}[ at port {port}] broke and could not be made again: check the "
     "server's log and the link[ {interface}]"},
    {FailureClass::ServerBusy, "server_busy", "Server has no free connection",
     "The server on {host} has no connection free for {role}: ask its administrator to raise "
     "max_connections or the role's CONNECTION LIMIT, or to end idle sessions"},
    {FailureClass::ServerUnavailable, "server_unavailable", "Server not accepting connections",
     "The server on {host}[ at port {port}] takes no connections now (starting, stopping or a "
     "standby): wait a minute, then ask its administrator which server to use"},
    {FailureClass::Filtered, "filtered", "Blocked by a firewall",
     "A firewall[ at {hop}] rejects the connections to {host}[ on port {port}]: have it let this "
     "device[ ({source})] through"},
    {FailureClass::NoNeighbour, "no_neighbour", "No answer on the link",
     "Nobody on the link[ {interface}] answers for[ {hop}, the next hop to] {host}: it is off, or "
     "this device is on the wrong network or VLAN"},
    {FailureClass::Unreachable, "unreachable", "Host unreachable",
     "The router[ {hop}] says it cannot reach {host}: its route to the host's network is missing "
     "or its link there is down, tell the network's administrator"},
    {FailureClass::Loss, "loss", "Packets lost on the way",
     "Packets to {host} are lost on the way: check the Wi-Fi signal or the cable and any busy "
     "uplink, netcheck --diagnose shows where they are lost"},
    {FailureClass::PacketTooBig, "packet_too_big", "Large packets do not pass",
     "Small packets reach {host}, large ones are lost[ beyond {hop}]: an MTU black hole, check the "
     "MTU of the links and tunnels on the way, and that no firewall drops ICMP fragmentation "
     "needed messages"},
    {FailureClass::TlsRequired, "tls_required", "Login only over TLS",
     "The server on {host} admits {role}[ from {source}] only over TLS (hostssl lines in its "
     "pg_hba.conf), and the SQL probe logs in without it: ask its administrator to admit this "
     "device with a host line too"},
    {FailureClass::Other, "other", "Failed",
     "Something else failed: read the detail for the library's words, and check the route to "
     "{host}[ over {interface}][ from {source}] and any firewall in between"},
}};

// Finds the row by comparing the class, not by using its number as an index, so the rows need not
// follow the order of the enum.
const Entry& entryOf(FailureClass failure) {
    for (const auto& entry : entries) {
        if (entry.value == failure) {
            return entry;
        }
    }
    // A value without a row gets the texts of Other rather than an error, so callers have
    // something to show.
    return entries.back();
}

} // namespace

std::string_view failureClassName(FailureClass failure) {
    return entryOf(failure).name;
}

std::string_view failureClassWords(FailureClass failure) {
    return entryOf(failure).words;
}

// Timeout with midway gives the text about an answer that stopped; Timeout with an empty or
// unknown variant passes over its four rows and gives the general one. Both keys are compared
// because classes share variant words: host stands for Filtered, NoNeighbour and Loss.
std::string_view failureClassNextStep(FailureClass failure, std::string_view variant) {
    for (const auto& entry : variants) {
        if (entry.value == failure && entry.variant == variant) {
            return entry.nextStep;
        }
    }
    return entryOf(failure).nextStep;
}

// The way back from a recorded name to its class. The match is exact, case and blanks included:
// no_route is found, No_route is not.
std::optional<FailureClass> failureClassNamed(std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    // Empty, not Other: the caller can tell a name without a row from the class that is named
    // other.
    return std::nullopt;
}
