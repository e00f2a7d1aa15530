#pragma once

#include <cstdint>

// The colours the running score shows.
enum class HealthColor { Green, Yellow, Orange, Red };

// The score window: from the fifth tick of a mode run, the running score is kept between 0 and
// 5 and shown as a colour.
class ScoreWindow {
  public:
    static constexpr int32_t firstScoredTick = 5;
    static int32_t clamp(int32_t score);
    // Green at 5, yellow at 3 or 4, orange at 1 or 2, red at 0.
    static HealthColor colorFor(int32_t score);
};
