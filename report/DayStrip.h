#pragma once

#include "model/LatencyHistogram.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One UTC day of one mode's ticks, for a picture of the day: how many ticks started in each
// minute and how many of them failed, and the latency of the ok ones in each five minutes, in
// buckets fine enough to draw. Its memory is fixed, whatever the lines.
class DayStrip {
  public:
    static constexpr int minuteCount = 24 * 60;
    static constexpr int bandMinutes = 5;
    static constexpr int bandCount = minuteCount / bandMinutes;
    struct Minute {
        uint32_t ticks = 0;
        uint32_t failed = 0;
    };

    DayStrip(std::chrono::sys_days day, std::string mode);

    // A tick of this mode that started within the day.
    void add(std::chrono::system_clock::time_point start, bool ok, double ms,
             const std::string& host);

    std::chrono::sys_days day() const { return day_; }
    const std::string& mode() const { return mode_; }
    // The host of its first tick.
    const std::string& host() const { return host_; }
    int64_t ticks() const { return ticks_; }
    int64_t ok() const { return ok_; }
    const std::vector<Minute>& minutes() const { return minutes_; }
    // Of the ok ticks of band (0 to bandCount - 1); missing when none was ok.
    std::optional<double> percentileMs(int band, double fraction) const {
        return bands_[static_cast<size_t>(band)].percentileMs(fraction);
    }

  private:
    // 5% wide from 0.1 ms, the floor of the window's chart, to 2.6 s, above every limit.
    using BandHistogram = LogHistogram<100000, 1050, 208, uint32_t>;

    std::chrono::sys_days day_;
    std::string mode_;
    std::string host_;
    int64_t ticks_ = 0;
    int64_t ok_ = 0;
    std::vector<Minute> minutes_;
    std::vector<BandHistogram> bands_;
};
