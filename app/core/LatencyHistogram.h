#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// Latencies in milliseconds, counted in fixed logarithmic buckets (each 2% wide, 1 microsecond
// to 100 seconds): the same memory however many are added, and any percentile within 1% of the
// true value; min and max are exact.
class LatencyHistogram {
  public:
    void add(double ms);

    uint64_t count() const { return count_; }
    std::optional<double> minMs() const { return min_; }
    std::optional<double> maxMs() const { return max_; }
    // The smallest value with at least fraction of the samples at or below it; missing when
    // nothing was added.
    std::optional<double> percentileMs(double fraction) const;

  private:
    static constexpr size_t bucketCount = 1024;
    static size_t bucketOf(double ms);
    static double bucketMiddle(size_t bucket);

    uint64_t count_ = 0;
    std::array<uint64_t, bucketCount> buckets_{};
    std::optional<double> min_;
    std::optional<double> max_;
};
