// The score window's clamp and the colour of each score.
#include "model/ScoreWindow.h"

#include <gtest/gtest.h>
#include <tuple>
#include <vector>

TEST(ScoreWindowRule, ClampAndColours) {
    const std::vector<std::tuple<int, int, HealthColor>> cases = {
        {-3, 0, HealthColor::Red},   {0, 0, HealthColor::Red},    {1, 1, HealthColor::Orange},
        {2, 2, HealthColor::Orange}, {3, 3, HealthColor::Yellow}, {4, 4, HealthColor::Yellow},
        {5, 5, HealthColor::Green},  {9, 5, HealthColor::Green},
    };
    for (const auto& [score, clamped, color] : cases) {
        EXPECT_EQ(ScoreWindow::clamp(score), clamped) << score;
        EXPECT_EQ(ScoreWindow::colorFor(ScoreWindow::clamp(score)), color) << score;
    }
    EXPECT_EQ(ScoreWindow::legend(), "green 5, yellow 3-4, orange 1-2, red 0");
}
