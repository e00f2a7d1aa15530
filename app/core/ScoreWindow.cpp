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

std::string_view colorName(HealthColor color) {
    switch (color) {
    case HealthColor::Green:
        return "green";
    case HealthColor::Yellow:
        return "yellow";
    case HealthColor::Orange:
        return "orange";
    case HealthColor::Red:
        break;
    }
    return "red";
}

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

std::string ScoreWindow::legend() {
    std::string text;
    int32_t top = highest; // the highest score of the band under way
    for (int32_t score = highest; score >= 0; --score) {
        HealthColor color = colorFor(score);
        if (score > 0 && colorFor(score - 1) == color) {
            continue; // not yet the band's lowest
        }
        text += std::string(text.empty() ? "" : ", ") + std::string(colorName(color)) + " " +
                std::to_string(score) + (top == score ? "" : "-" + std::to_string(top));
        top = score - 1;
    }
    return text;
}
