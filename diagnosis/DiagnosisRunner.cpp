/*
 * Walks the layers in the order of DiagnosisLadder::layers and turns each probe's result into one
 * step of the ladder. The ladder built so far is also the walk's memory: before each layer it is
 * searched for a broken path, and Select asks it whether the login failed. One database session is
 * made before the loop, connected by Login, used by Select and disconnected after the last layer.
 * The path layer reads a trace first and falls back on a short TCP connect when the trace has no
 * clear end.
 */
#include "diagnosis/DiagnosisRunner.h"

#include "base/Elapsed.h"
#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "net/ConnectEvidence.h"
#include "net/PathTracer.h"
#include "pgsession/ServerConnector.h"
#include "probes/HttpProbe.h"
#include "probes/ReachabilityProbe.h"
#include "probes/SelectProbe.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <optional>

namespace {

using Layer = DiagnosisLadder::Layer;
using SteadyClock = std::chrono::steady_clock;
using End = PathTracer::End;

std::string textOf(const in_addr& address) {
    // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its terminator; the empty
    // start value is what comes back if the conversion fails.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Takes the first address the resolver gives. The AF_INET hint is what makes the cast to
// sockaddr_in valid, and it means a name with IPv6 addresses alone yields nullopt. The address is
// copied out before the list is freed.
std::optional<in_addr> addressOf(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    in_addr address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

// "1 10.0.0.1 0/3 lost 0.1-0.2 ms; 2 * 3/3 lost": each distance as mtr shows it.
std::string hopsOf(const PathTracer::Path& path) {
    std::string text;
    for (const auto& hop : path.hops) {
        // Loss is sent minus answered, so 3 sent and 1 answered reads "2/3 lost". The temporary
        // string from textOf lives until the whole call has ended, so its c_str() stays valid
        // here.
        text += TextFormat::format("%s%d %s %d/%d lost", text.empty() ? "" : "; ", hop.ttl,
                                   hop.address ? textOf(*hop.address).c_str() : "*",
                                   hop.sent - hop.answered, hop.sent);
        if (hop.answered > 0) {
            text += TextFormat::format(" %.2f-%.2f ms", hop.bestMs, hop.worstMs);
        }
    }
    if (path.largeAnswered < path.largeSent) {
        text += TextFormat::format("; at the host, %d of %d large probes lost",
                                   path.largeSent - path.largeAnswered, path.largeSent);
    }
    return text;
}

// The last distance that answered, before index.
std::optional<in_addr> lastAnswering(const PathTracer::Path& path, size_t before) {
    // The bound is exclusive and clamped to the list: with before = 3 the indexes 2, 1 and 0 are
    // looked at. Counting i down to 1 and reading i - 1 keeps the unsigned index from wrapping
    // below zero.
    for (size_t i = std::min(before, path.hops.size()); i > 0; --i) {
        if (path.hops[i - 1].address) {
            return path.hops[i - 1].address;
        }
    }
    return std::nullopt;
}

// Joins the finding and the hop list into one text; without a known address the outcome's hop
// stays unset.
ProbeOutcome failedAt(FailureClass failure, const std::string& words, const std::string& hops,
                      std::optional<in_addr> hop) {
    ProbeOutcome outcome = ProbeOutcome::failed(failure, words + ": " + hops);
    if (hop) {
        outcome.hop = textOf(*hop);
    }
    return outcome;
}

// The layer that found the path to the host broken: the route or the path itself, or a later
// one whose failure speaks of the path (loss a TCP connect saw, a neighbour that went away).
std::optional<Layer> pathBroken(const DiagnosisLadder& ladder) {
    for (const DiagnosisLadder::Step& step : ladder.steps()) {
        // Steps that were not tried are passed over, so every later reason names the layer that
        // really failed and not one skipped because of it.
        if (!step.tried || step.outcome.ok) {
            continue;
        }
        if (step.layer == Layer::Route || step.layer == Layer::Path) {
            return step.layer;
        }
        // Failures outside this list, such as Refused or Timeout from a TCP connect, do not stop
        // the walk: a web port that times out still leaves the database port to be tried.
        switch (step.outcome.failure.value_or(FailureClass::Other)) {
        case FailureClass::NoRoute:
        case FailureClass::LinkDown:
        case FailureClass::NoNeighbour:
        case FailureClass::Unreachable:
        case FailureClass::Loss:
        case FailureClass::PacketTooBig:
            return step.layer;
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

DiagnosisLadder DiagnosisRunner::run(const std::string& host, const PollFunction& wait,
                                     const StepDone& stepDone) {
    DiagnosisLadder ladder(host);
    auto session = SelectProbe::session(host, wait);
    for (Layer layer : DiagnosisLadder::layers) {
        // A step starts as tried and successful, so a case needs to write an outcome only when it
        // has something else to say, as Login does.
        DiagnosisLadder::Step step{layer, true, ProbeOutcome::success(), 0, ""};
        // Below TCP, one story: what needs a failed route or path is not tried, whichever layer
        // found the path broken.
        if (auto broken = pathBroken(ladder)) {
            step.tried = false;
            step.reason =
                *broken == Layer::Route || *broken == Layer::Path
                    ? "needs the " + std::string(DiagnosisLadder::name(*broken)) + ", which failed"
                    : "needs the path, which failed at " +
                          std::string(DiagnosisLadder::name(*broken));
        }
        if (!step.tried) {
            // A skipped layer is still added and reported, so the ladder ends with a step for each
            // layer and the callback sees the walk advance.
            ladder.add(std::move(step));
            if (stepDone) {
                stepDone(ladder);
            }
            continue;
        }
        auto start = SteadyClock::now();
        switch (layer) {
        case Layer::Route:
            step.outcome = ReachabilityProbe::probe(host);
            break;
        case Layer::Path:
            step.outcome = path(host, wait);
            break;
        case Layer::WebConnect:
        case Layer::DatabaseConnect:
            step.outcome = connect(host, std::string(DiagnosisLadder::port(layer)),
                                   *DiagnosisLadder::limitSeconds(layer), wait);
            break;
        case Layer::Get:
            step.outcome = HttpProbe::probe(host, wait);
            break;
        case Layer::Login:
            if (!session->connect()) {
                step.outcome = SelectProbe::loginOutcome(*session);
            }
            break;
        case Layer::Select:
            // The statement needs the login's connection.
            step.tried = !ladder.failed(Layer::Login);
            step.reason = "needs the login";
            if (step.tried) {
                step.outcome = SelectProbe::selectOutcome(*session, session->execute("SELECT 1"));
            }
            break;
        }
        step.ms = Elapsed::millisecondsSince(start);
        ladder.add(std::move(step));
        if (stepDone) {
            stepDone(ladder);
        }
    }
    session->disconnect();
    return ladder;
}

ProbeOutcome DiagnosisRunner::connect(const std::string& host, const std::string& port,
                                      double limit, const PollFunction& wait) {
    // The same limit bounds the evidence and the connect's deadline, and the timeout text below
    // quotes it.
    ConnectEvidence evidence(limit);
    ServerConnector::Result result =
        ServerConnector::open(host, "", port, Deadline::after(limit), wait, &evidence);
    std::string where = "TCP connect to " + host + " port " + port;
    if (!result.failure) {
        return ProbeOutcome::success();
    }
    // A failed lookup brings its own text, while the other failures are worded from the limit or
    // from the error number.
    if (*result.failure == FailureClass::Dns) {
        return ProbeOutcome::failed(FailureClass::Dns, result.text);
    }
    ProbeOutcome outcome = ProbeOutcome::failed(
        *result.failure, result.timedOut
                             ? TextFormat::format("%s: no answer within %g s", where.c_str(), limit)
                             : where + ": " + std::strerror(result.error));
    if (!result.hop.empty()) {
        outcome.hop = result.hop;
    }
    if (result.timedOut) {
        outcome.stage = "connect";
    }
    return outcome;
}

ProbeOutcome DiagnosisRunner::path(const std::string& host, const PollFunction& wait) {
    auto address = addressOf(host);
    if (!address) {
        return ProbeOutcome::failed(FailureClass::Dns, "Host name cannot be looked up");
    }
    PathTracer::Path path = PathTracer::trace(*address, PathTracer::Limits{}, wait);
    std::string hops = hopsOf(path);
    // Stays empty when the trace found no next hop; a NoNeighbour outcome then names no address.
    std::optional<in_addr> nextHop;
    if (path.nextHop) {
        nextHop = path.nextHop->address;
    }
    switch (path.end) {
    case End::Reached:
        // Ordinary loss is asked about before the black hole, so packet size is blamed only when
        // lossFrom() finds nothing. The index counts from zero: index 2 is reported as "hop 3".
        if (auto from = path.lossFrom()) {
            return failedAt(FailureClass::Loss,
                            TextFormat::format("Probes lost from hop %zu on", *from + 1), hops,
                            path.hops[*from].address);
        }
        // The hop named is the last one that answered before the place where large probes vanish,
        // the near side of the break.
        if (auto from = path.blackHoleFrom()) {
            return failedAt(FailureClass::PacketTooBig,
                            "Large probes that must not be fragmented are lost, small ones pass",
                            hops, lastAnswering(path, *from));
        }
        {
            ProbeOutcome outcome = ProbeOutcome::success();
            outcome.detail = hops;
            return outcome;
        }
    case End::NoNeighbour:
        return failedAt(FailureClass::NoNeighbour, "Nobody on the link answers for the next hop",
                        hops, nextHop);
    case End::Unreachable:
        return failedAt(FailureClass::Unreachable, "A router says it cannot reach the host", hops,
                        path.ending.offender);
    case End::Loop:
        // The loop is pinned to the last hop recorded, so this ending relies on the trace having
        // at least one.
        return failedAt(FailureClass::Unreachable, "The packets go round in a routing loop", hops,
                        path.hops.back().address);
    case End::LinkDown:
        return failedAt(FailureClass::LinkDown, "The route's link has no carrier", hops, {});
    case End::NoRoute:
        return failedAt(FailureClass::NoRoute, "The kernel has no route to the host", hops, {});
    // These endings do not settle whether the host can be reached, so they leave the switch for
    // the TCP check below.
    case End::Prohibited:
    case End::Silent:
    case End::TooFar:
    case End::Failed:
        break;
    }
    // A host or firewall may drop or refuse UDP probes alone: the web port decides.
    ProbeOutcome check = connect(host, std::string(ProbeModes::httpPort), pathCheckSeconds, wait);
    // A refusal counts as success here because it is an answer: the path carries packets, and
    // whether the port accepts connections is left to the WebConnect layer.
    if (check.ok || check.failure == FailureClass::Refused) {
        ProbeOutcome outcome = ProbeOutcome::success();
        outcome.detail = hops + "; the host does not answer the probes, but takes TCP";
        return outcome;
    }
    FailureClass failure = check.failure.value_or(FailureClass::Other);
    if (failure == FailureClass::Timeout) {
        // The whole hop list is searched from its far end. If hops 1 and 2 answered and hop 3 did
        // not, the text names hop 2; if none answered, it is just "No answer" and no hop is set.
        auto last = lastAnswering(path, path.hops.size());
        ProbeOutcome outcome = failedAt(
            FailureClass::Timeout,
            last ? "No answer beyond " + textOf(*last) : std::string("No answer"), hops, last);
        outcome.stage = "path"; // where the packets stop, not how far an exchange got
        return outcome;
    }
    // Any other failure keeps the check's own class, hop and stage, and the hop list is appended
    // to its detail.
    ProbeOutcome outcome = check;
    outcome.detail = check.detail.value_or("") + "; " + hops;
    return outcome;
}
