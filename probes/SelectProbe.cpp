#include "probes/SelectProbe.h"

#include "net/ConnectEvidence.h"

#include "base/Elapsed.h"
#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "pgsession/TorvoPGConnectionSettings.h"
#include "pgsession/TorvoPGSession.h"

#include <chrono>
#include <utility>

// The next steps name the variable the session layer reads the password from.
static_assert(std::string_view(ProbeModes::selectPasswordVariable) ==
              TorvoPGConnectionSettings::passwordVariable);

namespace {

using SteadyClock = std::chrono::steady_clock;

// The session's failures as the records class them; any other is Other.
// The session's text with the SQLSTATE that ended the tick in front, when the server gave one:
// the code reads the same in any language, and some texts ("canceling statement due to
// statement timeout") do not say which limit ran out.
Text namingSqlstate(const TorvoPGSession& session, Text text) {
    if (session.lastSqlstate().empty()) {
        return text;
    }
    return "SQLSTATE " + session.lastSqlstate() + ": " + text.value_or("");
}

} // namespace

std::shared_ptr<TorvoPGConnectionSettings> SelectProbe::settings(const std::string& host) {
    auto settings = std::make_shared<TorvoPGConnectionSettings>();
    settings->setHostname(host);
    settings->setPort(ProbeModes::selectPort);
    settings->setDatabase(ProbeModes::selectDatabase);
    settings->setSslmode("disable");
    settings->setTimeout(std::to_string(ProbeModes::selectLimitSeconds));
    return settings;
}

std::shared_ptr<TorvoPGSession> SelectProbe::session(const std::string& host,
                                                     const PollFunction& wait) {
    auto session = std::make_shared<TorvoPGSession>(settings(host));
    session->setPollFunction(wait);
    session->setConnectWitness(std::make_shared<ConnectEvidence>(ProbeModes::selectLimitSeconds));
    return session;
}

ProbeOutcome SelectProbe::withEvidence(const TorvoPGSession& session, ProbeOutcome outcome) {
    if (!outcome.ok && !session.lastHop().empty()) {
        outcome.hop = session.lastHop();
    }
    // Only an exchange that ran out of time has a stage, whatever the evidence made of it.
    if (!outcome.ok && !session.lastStage().empty()) {
        outcome.stage = session.lastStage();
    }
    return outcome;
}

ProbeOutcome SelectProbe::loginOutcome(const TorvoPGSession& session) {
    Text detail = session.connectionError();
    if (session.lastFailure() == FailureClass::NoPassword) {
        detail = detail.value_or("") + "No database password is set: TORVO_PG_PASSWORD is "
                                       "unset or empty, and neither PGPASSWORD nor "
                                       "~/.pgpass gave one.";
    }
    return withEvidence(session,
                        ProbeOutcome::failed(session.lastFailure().value_or(FailureClass::Other),
                                             namingSqlstate(session, std::move(detail))));
}

ProbeOutcome SelectProbe::selectOutcome(const TorvoPGSession& session,
                                        const std::shared_ptr<TorvoPGResult>& answer) {
    std::optional<FailureClass> failure = session.lastFailure();
    if (!failure) {
        // A healthy server answers with one row holding 1; anything else is not that.
        if (session.lastResultCount() > 1) {
            return ProbeOutcome::failed(FailureClass::Protocol,
                                        TextFormat::format("SELECT 1 was answered with %d results",
                                                           session.lastResultCount()));
        }
        if (!answer || !answer->holdsOnly("1")) {
            return ProbeOutcome::failed(FailureClass::Protocol,
                                        "SELECT 1 was answered with " +
                                            (answer ? answer->describe() : "no result"));
        }
        return ProbeOutcome::success();
    }
    switch (*failure) {
    case FailureClass::Query:
        return ProbeOutcome::failed(FailureClass::Query,
                                    namingSqlstate(session, session.lastStatementError()));
    case FailureClass::Timeout:
    case FailureClass::Loss:
        return withEvidence(
            session,
            ProbeOutcome::failed(*failure, TextFormat::format("No answer to SELECT 1 within %g s",
                                                              session.timeLimit().value_or(0))));
    default:
        return ProbeOutcome::failed(
            *failure,
            namingSqlstate(session,
                           session.connectionError().value_or(
                               "Connection lost during SELECT 1; the reset and the retry failed")));
    }
}

ProbeOutcome SelectProbe::probe(const std::string& host, const PollFunction& wait,
                                std::shared_ptr<TorvoPGSessionDelegate> delegate,
                                const std::function<bool()>& errorFlagSet) {
    auto session = SelectProbe::session(host, wait);
    session->setDelegate(std::move(delegate));
    auto start = SteadyClock::now();
    if (!session->connect()) {
        SystemLog::log("%s", TextFormat::object(session->connectionError()));
        ProbeOutcome outcome = loginOutcome(*session);
        outcome.phases = {{"connect", Elapsed::millisecondsSince(start)}};
        return outcome;
    }
    double connectMs = Elapsed::millisecondsSince(start);
    start = SteadyClock::now();
    std::shared_ptr<TorvoPGResult> answer = session->execute("SELECT 1");
    double queryMs = Elapsed::millisecondsSince(start);
    start = SteadyClock::now();
    session->disconnect();
    double closeMs = Elapsed::millisecondsSince(start);
    ProbeOutcome outcome = selectOutcome(*session, answer);
    if (outcome.ok && errorFlagSet()) {
        // Set only by a delegate that keeps a failed statement against the whole run.
        outcome = ProbeOutcome::failed(FailureClass::Query,
                                       "A failed statement was reported earlier in this run");
    }
    outcome.phases = {{"connect", connectMs}, {"query", queryMs}, {"close", closeMs}};
    return outcome;
}
