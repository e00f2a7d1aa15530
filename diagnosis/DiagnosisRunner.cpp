#include "diagnosis/DiagnosisRunner.h"

#include "base/Elapsed.h"
#include "base/TextFormat.h"
#include "pgsession/ServerConnector.h"
#include "probes/HttpProbe.h"
#include "probes/ReachabilityProbe.h"
#include "probes/SelectProbe.h"

#include <chrono>
#include <cstring>

namespace {

using Layer = DiagnosisLadder::Layer;
using SteadyClock = std::chrono::steady_clock;

} // namespace

DiagnosisLadder DiagnosisRunner::run(const std::string& host, const PollFunction& wait,
                                     const StepDone& stepDone) {
    DiagnosisLadder ladder(host);
    auto session = std::make_shared<TorvoPGSession>(SelectProbe::settings(host));
    session->setPollFunction(wait);
    for (Layer layer : DiagnosisLadder::layers) {
        DiagnosisLadder::Step step{layer, true, ProbeOutcome::success(), 0};
        auto start = SteadyClock::now();
        switch (layer) {
        case Layer::Route:
            step.outcome = ReachabilityProbe::probe(host);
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
    ServerConnector::Result result =
        ServerConnector::open(host, "", port, Deadline::after(limit), wait);
    std::string where = "TCP connect to " + host + " port " + port;
    if (!result.failure) {
        return ProbeOutcome::success();
    }
    if (*result.failure == FailureClass::Dns) {
        return ProbeOutcome::failed(FailureClass::Dns, result.text);
    }
    if (*result.failure == FailureClass::Timeout) {
        return ProbeOutcome::failed(
            FailureClass::Timeout,
            TextFormat::format("%s: no answer within %g s", where.c_str(), limit));
    }
    return ProbeOutcome::failed(*result.failure, where + ": " + std::strerror(result.error));
}
