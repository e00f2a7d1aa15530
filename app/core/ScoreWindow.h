#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The colours the running score shows.
enum class HealthColor { Green, Yellow, Orange, Red };

// The score window: from the fifth tick of a mode run, the running score is kept between 0 and
// 5 and shown as a colour and a word.
class ScoreWindow {
  public:
    static constexpr int32_t firstScoredTick = 5;
    static constexpr int32_t highest = 5;
    static int32_t clamp(int32_t score);

    // What a score in the window shows.
    struct State {
        HealthColor color;
        std::string_view word;
    };
    // Green "Good" at 5, yellow "Unstable" at 3 or 4, orange "Poor" at 1 or 2, red "Down" at 0.
    static State stateFor(int32_t score);
    static HealthColor colorFor(int32_t score) { return stateFor(score).color; }
    // "green 5, yellow 3-4, orange 1-2, red 0": each colour and the scores that show it.
    static std::string legend();
};
