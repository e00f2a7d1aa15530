#include "LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double smallestMs = 0.001;
constexpr double bucketGrowth = 1.02;

} // namespace

size_t LatencyHistogram::bucketOf(double ms) {
    if (!(ms > smallestMs)) {
        return 0;
    }
    auto bucket = static_cast<size_t>(std::log(ms / smallestMs) / std::log(bucketGrowth));
    return std::min(bucket, bucketCount - 1);
}

double LatencyHistogram::bucketMiddle(size_t bucket) {
    // The geometric middle of [g^b, g^(b+1)) is within 1% of every value in it.
    return smallestMs * std::pow(bucketGrowth, static_cast<double>(bucket) + 0.5);
}

void LatencyHistogram::add(double ms) {
    ++count_;
    ++buckets_[bucketOf(ms)];
    min_ = std::min(min_.value_or(ms), ms);
    max_ = std::max(max_.value_or(ms), ms);
}

std::optional<double> LatencyHistogram::percentileMs(double fraction) const {
    if (count_ == 0) {
        return std::nullopt;
    }
    auto rank = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_)));
    rank = std::max<uint64_t>(rank, 1);
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
        seen += buckets_[bucket];
        if (seen >= rank) {
            return std::clamp(bucketMiddle(bucket), *min_, *max_);
        }
    }
    return max_;
}
