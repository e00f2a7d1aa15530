#include "probes/HttpProbe.h"

#include "base/SystemLog.h"
#include "base/TextFormat.h"
#include "model/ProbeModes.h"
#include "net/URLConnection.h"

ProbeOutcome HttpProbe::probe(const std::string& host, const PollFunction& wait) {
    std::string url = TextFormat::format("http://%s", host.c_str());
    URLRequest request(url, ProbeModes::httpLimitSeconds);
    request.setHTTPMethod("GET");
    std::optional<URLConnection::HTTPURLResponse> response;
    Text error;
    URLConnection::Transfer transfer;
    URLConnection::sendSynchronousRequestReturningResponseError(request, response, error, &transfer,
                                                                wait);
    if (error) {
        SystemLog::log("%s", error->c_str());
    }
    long status = response ? response->statusCode : 0;
    ProbeOutcome outcome = ProbeOutcome::success();
    if (error) {
        outcome = ProbeOutcome::failed(transfer.failure.value_or(FailureClass::Other), error);
    } else if (status != 200) {
        outcome =
            ProbeOutcome::failed(FailureClass::HttpStatus, TextFormat::format("HTTP %ld", status));
    }
    if (!outcome.ok) {
        outcome.hop = std::move(transfer.hop);
        outcome.stage = std::move(transfer.stage);
    }
    outcome.phases = std::move(transfer.phases);
    return outcome;
}
