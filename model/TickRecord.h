#pragma once

#include "model/FailureWords.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a probe tells of its tick besides the +1 or -1 it scores.
struct ProbeOutcome {
    bool ok = false;
    std::optional<FailureClass> failure;
    std::optional<std::string> detail;
    // Phase name and milliseconds, in the order the phases happened.
    std::vector<std::pair<std::string, double>> phases;
    std::optional<std::string> interface;
    std::optional<std::string> source;
    // What the kernel's evidence on a failure named: the router, gateway or host that
    // rejected, did not answer or could not reach (hop), and how far a timed-out exchange got
    // (stage: "connect", "answer", "midway").
    std::optional<std::string> hop;
    std::optional<std::string> stage;

    // The longest detail an outcome holds; a longer one is cut there, marked, when the outcome
    // is made, so that what the statistics, the panel and the record file keep stays small.
    static constexpr size_t longestDetail = 4096;

    static ProbeOutcome success() { return {true, std::nullopt, std::nullopt, {}, {}, {}, {}, {}}; }
    static ProbeOutcome failed(FailureClass failure, std::optional<std::string> detail);
};

// One tick as the program keeps it: the probe's outcome and what the runner knows of the tick.
struct TickRecord {
    // The form of a record line; it changes when a key changes its meaning or goes away.
    static constexpr int version = 1;

    std::chrono::system_clock::time_point time; // when the tick started
    // The same instant on the monotonic clock: the statistics take durations between ticks from
    // it, so that a step of the wall clock makes none negative. Not part of the record line.
    std::chrono::steady_clock::time_point steadyTime{};
    std::string run;  // the mode run's id: the same for each of its ticks, see newRun()
    long pid = 0;     // the process that made the tick
    std::string mode; // "http", "reachability" or "select"
    std::string host;
    int attempt = 0;
    std::optional<int> score; // after the clamp, from the fifth tick
    double ms = 0;            // the tick's whole duration
    ProbeOutcome outcome;
    // A failed tick's next step, its values from the run (NextStep); none for an ok tick.
    std::optional<std::string> next;

    // The longest detail a record line keeps; a longer one is cut there with a marker.
    static constexpr size_t longestDetail = 1024;

    // One JSON object, without a line break: v, time, run, pid, mode, host, attempt, ok, score,
    // failure, detail, next, ms, phases, interface, source, hop, stage.
    std::string toJson() const;
    // A new mode run's id: 16 lower-case hex digits from the system's random source, so that
    // runs differ within a process and between processes.
    static std::string newRun();
    // Time as RFC 3339 UTC with milliseconds: 2026-12-15T10:02:11.123Z
    static std::string rfc3339(std::chrono::system_clock::time_point time);
};
