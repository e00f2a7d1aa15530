#pragma once

#include "model/LatencyHistogram.h"
#include "model/TickRecord.h"

#include <chrono>
#include <deque>
#include <optional>

// The statistics of one mode run (from one button press to the next), folded in tick by tick.
// Memory stays the same however long the run: latency percentiles come from a LatencyHistogram,
// so a median or p95 is within 1% of the true value; min and max are exact.
class TickStatistics {
  public:
    static constexpr size_t recentCount = 60;
    // A tick falls due every second.
    static constexpr double tickInterval = 1.0;

    void add(TickRecord record);
    // When a tick that started at start and took ms ended.
    static std::chrono::system_clock::time_point
    tickEnd(std::chrono::system_clock::time_point start, double ms);
    // The time a tick of ms stands for in an outage: its second, until the next tick falls
    // due, or all of it when it took longer (the next tick then follows at once). So N failed
    // ticks in a row are N seconds, or more when some of them waited out a limit.
    static std::chrono::duration<double> tickSpan(double ms);

    int attempts() const { return attempts_; }
    int ok() const { return ok_; }
    double lossPercent() const;
    // Latency of the ok ticks in milliseconds; missing before the first ok tick.
    std::optional<double> minMs() const { return latency_.minMs(); }
    std::optional<double> maxMs() const { return latency_.maxMs(); }
    std::optional<double> medianMs() const { return percentileMs(0.5); }
    std::optional<double> p95Ms() const { return percentileMs(0.95); }
    std::optional<double> percentileMs(double fraction) const {
        return latency_.percentileMs(fraction);
    }

    // The longest run of failed ticks: how many, and from the start of its first to the end of
    // its last's span (tickSpan), in seconds on the monotonic clock (whatever the wall clock
    // did meanwhile).
    int longestOutageTicks() const { return longestOutageTicks_; }
    double longestOutageSeconds() const { return longestOutageSeconds_; }

    // The current run of ok or failed ticks.
    bool currentRunOk() const { return currentRunOk_; }
    int currentRunTicks() const { return currentRunTicks_; }
    std::chrono::system_clock::time_point currentRunSince() const { return currentRunSince_; }

    // The last 60 records, oldest first.
    const std::deque<TickRecord>& recent() const { return recent_; }

  private:
    int attempts_ = 0;
    int ok_ = 0;
    LatencyHistogram latency_;
    int longestOutageTicks_ = 0;
    double longestOutageSeconds_ = 0;
    bool currentRunOk_ = true;
    int currentRunTicks_ = 0;
    std::chrono::system_clock::time_point currentRunSince_{};
    std::chrono::steady_clock::time_point currentRunStart_{};
    std::deque<TickRecord> recent_;
};
