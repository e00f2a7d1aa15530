#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The background colours: white from a mode's start until its fifth tick, then the colour of
// the running score.
enum class HealthColor { White, Green, Yellow, Orange, Red };
// The colour's name ("green") and its value as 0xRRGGBB: the standard opaque colours, white
// #FFFFFF, green #00FF00, yellow #FFFF00, orange #FF8000, red #FF0000.
std::string_view healthColorName(HealthColor color);
uint32_t healthColorRgb(HealthColor color);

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
