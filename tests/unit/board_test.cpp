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

namespace {

Board parse_board(std::initializer_list<std::array<long long, 4>> rows) {
    Board b{};
    int r = 0;
    for (const auto& row : rows) b[r++] = row;
    return b;
}

struct EndCase {
    const char* name;
    Board board;
    bool finished;
};

const EndCase END_CASES[] = {
    {"empty cell", parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 0, 4}, {4, 2, 4, 2}}), false},
    {"full, pair in a row", parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 8, 8}, {4, 2, 4, 2}}), false},
    {"full, pair in a column", parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 4}}), false},
    {"full, pair in the last column", parse_board({{2, 4, 2, 8}, {4, 2, 4, 8}, {2, 4, 2, 4}, {4, 2, 4, 2}}), false},
    {"full, no pair", parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}}), true},
};

TEST(NoValidMoves, Table) {
    for (const auto& c : END_CASES) {
        GameTilora game;
        game.board = c.board;
        EXPECT_EQ(game.no_valid_moves(), c.finished) << c.name;
    }
}

TEST(AddRandomTile, FillsTheOnlyEmptyCellWithATwoOrAFour) {
    for (double u : {0.0, 0.89, 0.9, 0.99}) {
        auto random = std::make_unique<ScriptedRandom>();
        auto* script = random.get();
        GameTilora game(nullptr, std::move(random));
        game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 0, 2}});
        script->indexes = {7};  // any draw must land on the one empty cell
        script->units = {u};
        game.add_random_tile();
        EXPECT_EQ(game.board[3][2], u < 0.9 ? 2 : 4) << u;
    }
}

TEST(AddRandomTile, DrawsTheCellFromTheEmptyCellsInRowOrder) {
    auto random = std::make_unique<ScriptedRandom>();
    auto* script = random.get();
    GameTilora game(nullptr, std::move(random));
    game.board = parse_board({{2, 0, 2, 4}, {4, 2, 4, 2}, {0, 4, 2, 4}, {4, 0, 4, 2}});
    script->indexes = {2};  // third empty cell in row order: (3, 1)
    script->units = {0.95};
    game.add_random_tile();
    EXPECT_EQ(game.board[3][1], 4);
    EXPECT_EQ(game.board[0][1], 0);
    EXPECT_EQ(game.board[2][0], 0);
}

TEST(AddRandomTile, FullBoardStaysAsItIs) {
    GameTilora game;
    const Board full = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}});
    game.board = full;
    game.add_random_tile();
    EXPECT_EQ(game.board, full);
}

TEST(AddTileAtPosition, OnlyAnEmptyCellTakesTheTile) {
    GameTilora game;
    game.board = parse_board({{0, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    EXPECT_FALSE(game.add_tile_at_position(2, {0, 1}));
    EXPECT_EQ(game.board[0][1], 4);
    EXPECT_TRUE(game.add_tile_at_position(2, {0, 0}));
    EXPECT_EQ(game.board[0][0], 2);
}

TEST(Move, UnknownDirectionChangesNothing) {
    GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
    game.reset("dual");
    game.board = parse_board({{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    const Board before = game.board;
    game.move(4);
    game.move(-1);
    EXPECT_EQ(game.board, before);
    EXPECT_EQ(game.player_turn, 1);
}

TEST(Move, SinglePlayerSlideAddsOneTileAndEndsTheGameWhenTheBoardLocks) {
    auto random = std::make_unique<ScriptedRandom>();
    auto* script = random.get();
    GameTilora game(nullptr, std::move(random));
    game.reset("single");
    game.game_state = PLAYING;
    // Sliding left leaves (3, 3) as the one empty cell; a 4 there locks the board.
    game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {0, 4, 2, 4}});
    script->units = {0.95};
    game.move(3);
    EXPECT_EQ(game.board, parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 4}}));
    EXPECT_EQ(game.game_state, PLAYING);  // 4 4 in the last row can still merge

    game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {0, 4, 2, 8}});
    script->units = {0.0};
    game.move(3);
    EXPECT_EQ(game.board[3], (std::array<long long, 4>{4, 2, 8, 2}));
    EXPECT_EQ(game.game_state, GAME_OVER);
    EXPECT_EQ(game.player_turn, 1);
}

}  // namespace
