#include "ScoreWindow.h"

#include <algorithm>

namespace {

// Each state from its lowest score, the highest first.
struct Band {
    int32_t lowest;
    ScoreWindow::State state;
};
constexpr Band bands[] = {
    {5, {HealthColor::Green, "Good"}},
    {3, {HealthColor::Yellow, "Unstable"}},
    {1, {HealthColor::Orange, "Poor"}},
};
constexpr ScoreWindow::State down = {HealthColor::Red, "Down"};

} // namespace

int32_t ScoreWindow::clamp(int32_t score) {
    return std::clamp(score, 0, highest);
}

ScoreWindow::State ScoreWindow::stateFor(int32_t score) {
    for (const Band& band : bands) {
        if (score >= band.lowest) {
            return band.state;
        }
    }
    return down;
}
