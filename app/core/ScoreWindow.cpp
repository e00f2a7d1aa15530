#include "ScoreWindow.h"

#include <algorithm>

int32_t ScoreWindow::clamp(int32_t score) {
    return std::clamp(score, 0, 5);
}

HealthColor ScoreWindow::colorFor(int32_t score) {
    if (score == 5) {
        return HealthColor::Green;
    }
    if (score >= 3) {
        return HealthColor::Yellow;
    }
    if (score >= 1) {
        return HealthColor::Orange;
    }
    return HealthColor::Red;
}
