#include "TickStatistics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double smallestMs = 0.001;
constexpr double bucketGrowth = 1.02;

} // namespace

size_t TickStatistics::bucketOf(double ms) {
    if (!(ms > smallestMs)) {
        return 0;
    }
    auto bucket = static_cast<size_t>(std::log(ms / smallestMs) / std::log(bucketGrowth));
    return std::min(bucket, bucketCount - 1);
}

double TickStatistics::bucketMiddle(size_t bucket) {
    // The geometric middle of [g^b, g^(b+1)) is within 1% of every value in it.
    return smallestMs * std::pow(bucketGrowth, static_cast<double>(bucket) + 0.5);
}

void TickStatistics::add(const TickRecord& record) {
    ++attempts_;
    bool ok = record.outcome.ok;
    if (ok) {
        ++ok_;
        ++latency_[bucketOf(record.ms)];
        min_ = std::min(min_.value_or(record.ms), record.ms);
        max_ = std::max(max_.value_or(record.ms), record.ms);
    }
    if (currentRunTicks_ == 0 || ok != currentRunOk_) {
        currentRunOk_ = ok;
        currentRunTicks_ = 0;
        currentRunSince_ = record.time;
    }
    ++currentRunTicks_;
    if (!ok) {
        auto end = record.time + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double, std::milli>(record.ms));
        double seconds = std::chrono::duration<double>(end - currentRunSince_).count();
        if (currentRunTicks_ > longestOutageTicks_ ||
            (currentRunTicks_ == longestOutageTicks_ && seconds > longestOutageSeconds_)) {
            longestOutageTicks_ = currentRunTicks_;
            longestOutageSeconds_ = seconds;
        }
    }
    recent_.push_back(record);
    if (recent_.size() > recentCount) {
        recent_.pop_front();
    }
}

double TickStatistics::lossPercent() const {
    return attempts_ == 0 ? 0 : 100.0 * (attempts_ - ok_) / attempts_;
}

std::optional<double> TickStatistics::minMs() const {
    return min_;
}

std::optional<double> TickStatistics::maxMs() const {
    return max_;
}

std::optional<double> TickStatistics::percentileMs(double fraction) const {
    if (ok_ == 0) {
        return std::nullopt;
    }
    // The smallest value with at least fraction of the samples at or below it.
    auto rank = static_cast<uint64_t>(std::ceil(fraction * ok_));
    rank = std::max<uint64_t>(rank, 1);
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
        seen += latency_[bucket];
        if (seen >= rank) {
            return std::clamp(bucketMiddle(bucket), *min_, *max_);
        }
    }
    return max_;
}
