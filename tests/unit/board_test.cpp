// Slides, merges, random tiles and the end-of-game test.
#include <gtest/gtest.h>

#include "support/scripted_random.h"

namespace {

using Row = std::array<long long, 4>;

struct SlideCase {
    Row before;
    Row after;
    long long points;
    bool moved;
};

// Rows slid to the left, column 0 first.
const SlideCase LEFT_SLIDES[] = {
    {{2, 2, 2, 2}, {4, 4, 0, 0}, 8, true},    {{4, 4, 4, 4}, {8, 8, 0, 0}, 16, true},
    {{2, 2, 4, 4}, {4, 8, 0, 0}, 12, true},   {{4, 4, 8, 0}, {8, 8, 0, 0}, 8, true},
    {{8, 4, 4, 0}, {8, 8, 0, 0}, 8, true},    {{2, 2, 2, 0}, {4, 2, 0, 0}, 4, true},
    {{0, 2, 2, 2}, {4, 2, 0, 0}, 4, true},    {{2, 0, 0, 2}, {4, 0, 0, 0}, 4, true},
    {{4, 0, 4, 4}, {8, 4, 0, 0}, 8, true},    {{2, 4, 4, 2}, {2, 8, 2, 0}, 8, true},
    {{0, 0, 0, 2}, {2, 0, 0, 0}, 0, true},    {{2, 4, 8, 16}, {2, 4, 8, 16}, 0, false},
};

// Where cell k (0 = front) of line `line` lies for a slide towards `direction`.
Cell cell_of(int direction, int line, int k) {
    switch (direction) {
        case 0: return {k, line};
        case 1: return {line, 3 - k};
        case 2: return {3 - k, line};
        default: return {line, k};
    }
}

class SlideTest : public ::testing::TestWithParam<int> {};

// Every direction gets the same rows, laid out so that column 0 of the table is its front.
TEST_P(SlideTest, SlidesEveryLineLikeTheLeftTable) {
    const int direction = GetParam();
    for (const auto& c : LEFT_SLIDES) {
        GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
        game.reset("dual");  // dual: no random tile follows the slide
        for (auto& row : game.board) row.fill(0);
        for (int line = 0; line < 4; ++line)
            for (int k = 0; k < 4; ++k) {
                auto [r, col] = cell_of(direction, line, k);
                // One line from the table, the others a fixed pattern that cannot move.
                game.board[r][col] = line == 1 ? c.before[k] : (k + line % 2) % 2 ? 2 : 4;
            }
        game.score = 0;
        game.move(direction);
        for (int k = 0; k < 4; ++k) {
            auto [r, col] = cell_of(direction, 1, k);
            EXPECT_EQ(game.board[r][col], c.after[k]) << "direction " << direction << " cell " << k;
        }
        EXPECT_EQ(game.score, c.points);
        EXPECT_EQ(game.player_turn, c.moved ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(AllDirections, SlideTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
