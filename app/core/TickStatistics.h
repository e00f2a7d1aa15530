#pragma once

#include "TickRecord.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

// The statistics of one mode run (from one button press to the next), folded in tick by tick.
// Memory stays the same however long the run: latency percentiles come from a histogram of
// fixed logarithmic buckets (each 2% wide, 1 microsecond to 100 seconds), so a median or p95 is
// within 1% of the true value; min and max are exact.
class TickStatistics {
  public:
    static constexpr size_t recentCount = 60;

    void add(const TickRecord& record);

    int attempts() const { return attempts_; }
    int ok() const { return ok_; }
    double lossPercent() const;
    // Latency of the ok ticks in milliseconds; missing before the first ok tick.
    std::optional<double> minMs() const;
    std::optional<double> maxMs() const;
    std::optional<double> medianMs() const { return percentileMs(0.5); }
    std::optional<double> p95Ms() const { return percentileMs(0.95); }
    std::optional<double> percentileMs(double fraction) const;

    // The longest run of failed ticks: how many, and from the start of its first to the end of
    // its last, in seconds.
    int longestOutageTicks() const { return longestOutageTicks_; }
    double longestOutageSeconds() const { return longestOutageSeconds_; }

    // The current run of ok or failed ticks.
    bool currentRunOk() const { return currentRunOk_; }
    int currentRunTicks() const { return currentRunTicks_; }
    std::chrono::system_clock::time_point currentRunSince() const { return currentRunSince_; }

    // The last 60 records, oldest first.
    const std::deque<TickRecord>& recent() const { return recent_; }

  private:
    static constexpr size_t bucketCount = 1024;
    static size_t bucketOf(double ms);
    static double bucketMiddle(size_t bucket);

    int attempts_ = 0;
    int ok_ = 0;
    std::array<uint64_t, bucketCount> latency_{};
    std::optional<double> min_;
    std::optional<double> max_;
    int longestOutageTicks_ = 0;
    double longestOutageSeconds_ = 0;
    bool currentRunOk_ = true;
    int currentRunTicks_ = 0;
    std::chrono::system_clock::time_point currentRunSince_{};
    std::deque<TickRecord> recent_;
};
