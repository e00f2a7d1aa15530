#pragma once

#include "base/FailureClass.h"
#include "model/TickRecord.h"

#include <chrono>
#include <string>
#include <vector>

// The keys of a record line, in their order.
inline const std::vector<std::string> recordKeys = {
    "v",       "time",   "run",  "pid", "mode",   "host",      "attempt", "ok",  "score",
    "failure", "detail", "next", "ms",  "phases", "interface", "source",  "hop", "stage"};

// 2026-12-15T10:00:00Z
inline const std::chrono::system_clock::time_point noon =
    std::chrono::system_clock::from_time_t(1797328800);

// A select tick's record at time: ok, or refused.
inline TickRecord recordAt(std::chrono::system_clock::time_point time, bool ok, double ms,
                           int attempt = 1) {
    TickRecord record;
    record.time = time;
    // The monotonic clock keeps step with the wall clock here; a test of steps sets its own.
    record.steadyTime = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(time - noon));
    record.mode = "select";
    record.host = "10.0.0.5";
    record.attempt = attempt;
    record.ms = ms;
    record.outcome = ok ? ProbeOutcome::success()
                        : ProbeOutcome::failed(FailureClass::Refused, "Connection refused");
    return record;
}
