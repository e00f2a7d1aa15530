#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

// Latencies in milliseconds, counted in fixed logarithmic buckets, bucket b holding
// [smallest * growth^b, smallest * growth^(b+1)): the same memory however many are added, and
// any percentile within half a bucket of the true value; min and max are exact. The smallest
// bound is given in nanoseconds and the growth in thousandths, as whole numbers.
template <uint64_t SmallestNs, unsigned GrowthPerMille, size_t BucketCount, typename Count>
class LogHistogram {
  public:
    void add(double ms) {
        ++count_;
        size_t bucket = bucketOf(ms);
        ++buckets_[bucket];
        lowest_ = std::min(lowest_, bucket);
        min_ = std::min(min_.value_or(ms), ms);
        max_ = std::max(max_.value_or(ms), ms);
    }

    uint64_t count() const { return count_; }
    std::optional<double> minMs() const { return min_; }
    std::optional<double> maxMs() const { return max_; }
    // The smallest value with at least fraction of the samples at or below it; missing when
    // nothing was added.
    std::optional<double> percentileMs(double fraction) const {
        if (count_ == 0) {
            return std::nullopt;
        }
        auto rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
        rank = std::max<uint64_t>(rank, 1);
        uint64_t seen = 0;
        for (size_t bucket = lowest_; bucket < BucketCount; ++bucket) {
            seen += buckets_[bucket];
            if (seen >= rank) {
                return std::clamp(bucketMiddle(bucket), *min_, *max_);
            }
        }
        return max_;
    }

  private:
    static constexpr double smallestMs = static_cast<double>(SmallestNs) / 1e6;
    static constexpr double growth = static_cast<double>(GrowthPerMille) / 1000;

    static size_t bucketOf(double ms) {
        if (!(ms > smallestMs)) {
            return 0;
        }
        auto bucket = static_cast<size_t>(std::log(ms / smallestMs) / std::log(growth));
        return std::min(bucket, BucketCount - 1);
    }
    // The geometric middle of a bucket is within half its width of every value in it.
    static double bucketMiddle(size_t bucket) {
        return smallestMs * std::pow(growth, static_cast<double>(bucket) + 0.5);
    }

    uint64_t count_ = 0;
    std::array<Count, BucketCount> buckets_{};
    size_t lowest_ = BucketCount; // the lowest bucket that holds a value: those below are empty
    std::optional<double> min_;
    std::optional<double> max_;
};

// Buckets 2% wide from 1 microsecond to 100 seconds: any percentile within 1% of the true value.
using LatencyHistogram = LogHistogram<1000, 1020, 1024, uint64_t>;
