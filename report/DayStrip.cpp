/*
 * Counts ticks and failures per minute, and puts only successful latencies into the five-minute
 * histograms.
 */
#include "report/DayStrip.h"

#include <algorithm>

DayStrip::DayStrip(std::chrono::sys_days day, std::string mode)
    : day_(day), mode_(std::move(mode)), minutes_(minuteCount), bands_(bandCount) {}

void DayStrip::add(std::chrono::system_clock::time_point start, bool ok, double ms,
                   const std::string& host) {
    // A start outside the day lands in its first or last minute. 10:07:30 gives minute 607, hence
    // band 121.
    auto minute = std::clamp<int64_t>(
        std::chrono::floor<std::chrono::minutes>(start - day_).count(), 0, minuteCount - 1);
    if (ticks_ == 0) {
        host_ = host;
    }
    ++ticks_;
    Minute& counts = minutes_[static_cast<size_t>(minute)];
    ++counts.ticks;
    if (!ok) {
        ++counts.failed;
        return;
    }
    ++ok_;
    bands_[static_cast<size_t>(minute / bandMinutes)].add(ms);
}
