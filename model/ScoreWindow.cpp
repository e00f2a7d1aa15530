/*
 * Looks up a score's state and a colour's name and RGB value in two constant tables, each searched
 * from the front. The legend is worked out from the same bands through colorFor, so a changed band
 * shows up there without a second edit. Nothing is kept between calls.
 */
#include "model/ScoreWindow.h"

#include <algorithm>

namespace {

// Each state from its lowest score, the highest first.
struct Band {
    int32_t lowest;
    ScoreWindow::State state;
};
// stateFor takes the first band the score reaches, so a band listed after a lower one would never
// be chosen.
constexpr Band bands[] = {
    {5, {HealthColor::Green, "Good"}},
    {3, {HealthColor::Yellow, "Unstable"}},
    {1, {HealthColor::Orange, "Poor"}},
};
constexpr ScoreWindow::State down = {HealthColor::Red, "Down"};

struct Colour {
    HealthColor color;
    std::string_view name;
    uint32_t rgb;
};
constexpr Colour colours[] = {
    {HealthColor::White, "white", 0xFFFFFF},   {HealthColor::Green, "green", 0x00FF00},
    {HealthColor::Yellow, "yellow", 0xFFFF00}, {HealthColor::Orange, "orange", 0xFF8000},
    {HealthColor::Red, "red", 0xFF0000},
};

const Colour& colourOf(HealthColor color) {
    for (const Colour& colour : colours) {
        if (colour.color == color) {
            return colour;
        }
    }
    // A colour without an entry gets the first one, so white has to stay in front.
    return colours[0];
}

} // namespace

std::string_view healthColorName(HealthColor color) {
    return colourOf(color).name;
}

uint32_t healthColorRgb(HealthColor color) {
    return colourOf(color).rgb;
}

int32_t ScoreWindow::clamp(int32_t score) {
    return std::clamp(score, 0, highest);
}

ScoreWindow::State ScoreWindow::stateFor(int32_t score) {
    for (const Band& band : bands) {
        if (score >= band.lowest) {
            return band.state;
        }
    }
    // Reached by 0, and by a negative score that was not clamped.
    return down;
}

std::string ScoreWindow::legend() {
    std::string text;
    int32_t top = highest; // the highest score of the band under way
    for (int32_t score = highest; score >= 0; --score) {
        HealthColor color = colorFor(score);
        // At 4 the next score is yellow too, so nothing is written; at 3 the next is orange, and
        // with top still 4 the text is "yellow 3-4". Score 0 closes the last band without looking
        // below the window.
        if (score > 0 && colorFor(score - 1) == color) {
            continue; // not yet the band's lowest
        }
        text += std::string(text.empty() ? "" : ", ") + std::string(healthColorName(color)) + " " +
                std::to_string(score) + (top == score ? "" : "-" + std::to_string(top));
        top = score - 1;
    }
    return text;
}
