/*
 * Folds each tick into counts, a latency histogram, the current run of equal results and the
 * longest outage. add makes all the changes, and the accessors only read what it left.
 */
#include "model/TickStatistics.h"

#include <algorithm>

std::chrono::system_clock::time_point
TickStatistics::tickEnd(std::chrono::system_clock::time_point start, double ms) {
    return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double, std::milli>(ms));
}

std::chrono::duration<double> TickStatistics::tickSpan(double ms) {
    // A tick of 100 ms counts as 1 s, one of 2500 ms as 2.5 s.
    return std::chrono::duration<double>(std::max(tickInterval, ms / 1000));
}

void TickStatistics::add(TickRecord record) {
    ++attempts_;
    bool ok = record.outcome.ok;
    if (ok) {
        ++ok_;
        latency_.add(record.ms);
    }
    if (currentRunTicks_ == 0 || ok != currentRunOk_) {
        currentRunOk_ = ok;
        currentRunTicks_ = 0;
        currentRunSince_ = record.time;
        currentRunStart_ = record.steadyTime;
    }
    ++currentRunTicks_;
    if (!ok) {
        // Failed ticks of 100 ms that start at 0, 1 and 2 s give 2 + 1 = 3 s.
        double seconds = (std::chrono::duration<double>(record.steadyTime - currentRunStart_) +
                          tickSpan(record.ms))
                             .count();
        // More ticks win first, and seconds only decide a tie. An outage under way is thus counted
        // before it ends.
        if (currentRunTicks_ > longestOutageTicks_ ||
            (currentRunTicks_ == longestOutageTicks_ && seconds > longestOutageSeconds_)) {
            longestOutageTicks_ = currentRunTicks_;
            longestOutageSeconds_ = seconds;
        }
    }
    // The record is moved away here, so all reads of it come before.
    recent_.push_back(std::move(record));
    if (recent_.size() > recentCount) {
        recent_.pop_front();
    }
}

double TickStatistics::lossPercent() const {
    return attempts_ == 0 ? 0 : 100.0 * (attempts_ - ok_) / attempts_;
}
