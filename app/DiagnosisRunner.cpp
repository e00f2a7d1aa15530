#include "DiagnosisRunner.h"

#include "DatabaseTarget.h"
#include "ProbeModes.h"
#include "ServerConnector.h"
#include "platform/platform.h"

#include <chrono>
#include <cstring>

namespace {

using Layer = DiagnosisLadder::Layer;
using SteadyClock = std::chrono::steady_clock;

// The statement after the login, on the session the login opened.
ProbeOutcome select(TorvoPGSession& session) {
    std::shared_ptr<TorvoPGResult> answer = session.execute("SELECT 1");
    switch (session.lastFailure()) {
    case TorvoPGSession::Failure::None:
        if (session.lastResultCount() > 1 || !answer || !answer->holdsOnly("1")) {
            return ProbeOutcome::failed(FailureClass::Protocol,
                                        "SELECT 1 was answered with " +
                                            (answer ? answer->describe() : "no result"));
        }
        return ProbeOutcome::success();
    case TorvoPGSession::Failure::Query:
        return ProbeOutcome::failed(FailureClass::Query, session.lastStatementError());
    case TorvoPGSession::Failure::Timeout:
        return ProbeOutcome::failed(FailureClass::Timeout,
                                    TextFormat::format("No answer to SELECT 1 within %g s",
                                                       session.timeLimit().value_or(0)));
    default:
        return ProbeOutcome::failed(DatabaseTarget::failureClass(session.lastFailure()),
                                    session.connectionError());
    }
}

} // namespace

DiagnosisLadder DiagnosisRunner::run(const std::string& host, const PollFunction& wait,
                                     const StepDone& stepDone) {
    DiagnosisLadder ladder(host);
    auto session = std::make_shared<TorvoPGSession>(DatabaseTarget::settings(host));
    session->setPollFunction(wait);
    for (Layer layer : DiagnosisLadder::layers) {
        DiagnosisLadder::Step step{layer, true, ProbeOutcome::success(), 0};
        auto start = SteadyClock::now();
        switch (layer) {
        case Layer::Route:
            step.outcome = route(host);
            break;
        case Layer::WebConnect:
            step.outcome = connect(host, DiagnosisLadder::webPort,
                                   *DiagnosisLadder::limitSeconds(layer), wait);
            break;
        case Layer::Get:
            step.outcome = get(host, wait);
            break;
        case Layer::DatabaseConnect:
            step.outcome =
                connect(host, ProbeModes::selectPort, *DiagnosisLadder::limitSeconds(layer), wait);
            break;
        case Layer::Login:
            if (!session->connect()) {
                step.outcome =
                    ProbeOutcome::failed(DatabaseTarget::failureClass(session->lastFailure()),
                                         session->connectionError());
            }
            break;
        case Layer::Select:
            // The statement needs the login's connection.
            step.tried = !ladder.failed(Layer::Login);
            if (step.tried) {
                step.outcome = select(*session);
            }
            break;
        }
        step.ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        ladder.add(std::move(step));
        if (stepDone) {
            stepDone(ladder);
        }
    }
    session->disconnect();
    return ladder;
}

ProbeOutcome DiagnosisRunner::route(const std::string& host) {
    auto monitor = platform::ReachabilityMonitor::reachabilityWithHostName(host);
    if (!monitor) {
        return ProbeOutcome::failed(FailureClass::Dns, "Host name cannot be looked up");
    }
    return monitor->outcome(monitor->currentReachabilityStatus());
}

ProbeOutcome DiagnosisRunner::connect(const std::string& host, const std::string& port,
                                      double limit, const PollFunction& wait) {
    ServerConnector::Result result =
        ServerConnector::open(host, "", port, Deadline::after(limit), wait);
    std::string where = "TCP connect to " + host + " port " + port;
    switch (result.failure) {
    case ServerConnector::Failure::None:
        return ProbeOutcome::success();
    case ServerConnector::Failure::Dns:
        return ProbeOutcome::failed(FailureClass::Dns, result.text);
    case ServerConnector::Failure::Timeout:
        return ProbeOutcome::failed(
            FailureClass::Timeout,
            TextFormat::format("%s: no answer within %g s", where.c_str(), limit));
    case ServerConnector::Failure::Errno:
        break;
    }
    return ProbeOutcome::failed(failureClassOfErrno(result.error).value_or(FailureClass::Other),
                                where + ": " + std::strerror(result.error));
}

ProbeOutcome DiagnosisRunner::get(const std::string& host, const PollFunction& wait) {
    platform::URLRequest request("http://" + host + "/",
                                 platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                                 ProbeModes::httpLimitSeconds);
    std::optional<platform::URLConnection::HTTPURLResponse> response;
    Text error;
    platform::URLConnection::Transfer transfer;
    platform::URLConnection::sendSynchronousRequestReturningResponseError(request, response, error,
                                                                          &transfer, wait);
    if (error) {
        return ProbeOutcome::failed(transfer.failure.value_or(FailureClass::Other), error);
    }
    long status = response ? response->statusCode : 0;
    if (status != 200) {
        return ProbeOutcome::failed(FailureClass::HttpStatus,
                                    TextFormat::format("HTTP %ld", status));
    }
    return ProbeOutcome::success();
}
