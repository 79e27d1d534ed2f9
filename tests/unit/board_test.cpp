// Slides, merges, random tiles and the end-of-game test.
#include <gtest/gtest.h>

#include <random>

#include "support/scripted_random.h"

namespace {

using Row = std::array<long long, 4>;

// One row of the slide table, read from the front of the slide: cell 0 is the one the tiles travel
// towards. Nothing in a case names a direction, so the same table serves all four.
struct SlideCase {
    Row before;
    Row after;
    // The sum of the values the merges make: 2 2 4 4 becomes 4 8 and scores 4 + 8 = 12.
    long long points;
    // True as soon as a tile travels, even with no merge: 0 0 0 2 moves and scores 0.
    bool moved;
    // For each cell of the row before the slide: where its tile ends (-1: no tile), and
    // whether it ends in a merge (M).
    std::array<int, 4> to;
    // One character per cell of the row before. Both tiles of a pair carry an M; a dot stands for
    // an empty cell as well as for a tile that stays single.
    const char* merged;
};

// Rows slid to the left, column 0 first.
const SlideCase LEFT_SLIDES[] = {
    {{2, 2, 2, 2}, {4, 4, 0, 0}, 8, true, {0, 0, 1, 1}, "MMMM"},
    {{4, 4, 4, 4}, {8, 8, 0, 0}, 16, true, {0, 0, 1, 1}, "MMMM"},
    {{2, 2, 4, 4}, {4, 8, 0, 0}, 12, true, {0, 0, 1, 1}, "MMMM"},
    {{4, 4, 8, 0}, {8, 8, 0, 0}, 8, true, {0, 0, 1, -1}, "MM.."},
    {{8, 4, 4, 0}, {8, 8, 0, 0}, 8, true, {0, 1, 1, -1}, ".MM."},
    {{2, 2, 2, 0}, {4, 2, 0, 0}, 4, true, {0, 0, 1, -1}, "MM.."},
    {{0, 2, 2, 2}, {4, 2, 0, 0}, 4, true, {-1, 0, 0, 1}, ".MM."},
    {{2, 0, 0, 2}, {4, 0, 0, 0}, 4, true, {0, -1, -1, 0}, "M..M"},
    {{4, 0, 4, 4}, {8, 4, 0, 0}, 8, true, {0, -1, 0, 1}, "M.M."},
    {{2, 4, 4, 2}, {2, 8, 2, 0}, 8, true, {0, 1, 1, 2}, ".MM."},
    {{0, 0, 0, 2}, {2, 0, 0, 0}, 0, true, {-1, -1, -1, 0}, "...."},
    {{2, 4, 8, 16}, {2, 4, 8, 16}, 0, false, {0, 1, 2, 3}, "...."},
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

// The path that starts at `from`, or nullptr when there is none, as for an empty cell. The pointer
// goes into s.paths, so it holds only while `s` lives unchanged.
const TilePath* path_from(const Slide& s, Cell from) {
    for (const TilePath& p : s.paths)
        if (p.from == from) return &p;
    return nullptr;
}

// The parameter is an index, not a Direction, because cell_of needs the number too.
class SlideTest : public ::testing::TestWithParam<int> {};

// Every direction gets the same rows, laid out so that column 0 of the table is its front.
TEST_P(SlideTest, SlidesEveryLineLikeTheLeftTable) {
    const int direction = GetParam();  // its place in DIRECTIONS
    for (const auto& c : LEFT_SLIDES) {
        Board board{};
        for (int line = 0; line < 4; ++line)
            for (int k = 0; k < 4; ++k) {
                auto [r, col] = cell_of(direction, line, k);
                // One line from the table, the others a fixed pattern that cannot move.
                board[r][col] = line == 1 ? c.before[k] : (k + line % 2) % 2 ? 2 : 4;
            }
        const Slide s = slide(board, DIRECTIONS[direction]);
        SCOPED_TRACE(::testing::Message() << "direction " << direction << ", row " << c.before[0] << " "
                                          << c.before[1] << " " << c.before[2] << " " << c.before[3]);
        EXPECT_EQ(s.before, board);
        for (int k = 0; k < 4; ++k) {
            auto [r, col] = cell_of(direction, 1, k);
            EXPECT_EQ(s.after[r][col], c.after[k]) << "cell " << k;
            const TilePath* path = path_from(s, {r, col});
            ASSERT_EQ(path != nullptr, c.to[k] >= 0) << "cell " << k;
            // The assertion above has already ended the test if a tile lacks its path, so a null
            // here is an empty cell.
            if (!path) continue;
            // c.to counts along the line from the front, and cell_of turns it into a board cell.
            // In 8 4 4 0 the tile at k = 2 ends at 1, which for direction 1 is (1, 2).
            EXPECT_EQ(path->to, cell_of(direction, 1, c.to[k])) << "cell " << k;
            EXPECT_EQ(path->merged, c.merged[k] == 'M') << "cell " << k;
            // A path carries the value from before the merge, even when the tile ends in one.
            EXPECT_EQ(path->value, c.before[k]);
        }
        for (const TilePath& p : s.paths) {
            // For directions 0 and 2 a line is a column, so the second coordinate tells the line;
            // for 1 and 3 it is the row.
            const bool in_line = direction % 2 == 0 ? p.from.second == 1 : p.from.first == 1;
            if (!in_line) {
                EXPECT_TRUE(p.from == p.to && !p.merged) << "a still line moved";
            }
        }
        EXPECT_EQ(s.points, c.points);
        EXPECT_EQ(s.moved, c.moved);
        EXPECT_EQ(s.direction, DIRECTIONS[direction]);
    }
}

INSTANTIATE_TEST_SUITE_P(AllDirections, SlideTest, ::testing::Values(0, 1, 2, 3));

// On any board the paths tell the whole slide: every tile has one, tiles only travel along
// their line towards the front, a cell takes at most one merge, and the board after and the
// points follow from the paths alone.
TEST(Slide, PathsAccountForEveryTileOnRandomBoards) {
    // The fixed seed gives the same boards on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Board board{};
        // About a third of the cells are empty. Odd rounds draw only 2, 4 and 8, which makes
        // merges frequent; even rounds go up to 1024.
        for (auto& row : board)
            for (auto& v : row) v = rng() % 3 == 0 ? 0 : 1LL << (1 + rng() % (round % 2 ? 3 : 10));
        for (int direction = 0; direction < 4; ++direction) {
            const Slide s = slide(board, DIRECTIONS[direction]);
            Board rebuilt{};
            std::array<std::array<int, 4>, 4> arrivals{};
            long long points = 0;
            int tiles = 0;
            for (const auto& row : board)
                for (long long v : row) tiles += v != 0;
            ASSERT_EQ(static_cast<int>(s.paths.size()), tiles);
            for (const TilePath& p : s.paths) {
                ASSERT_EQ(board[p.from.first][p.from.second], p.value);
                const int dr = p.to.first - p.from.first, dc = p.to.second - p.from.second;
                const Cell toward[] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
                const auto [tr, tc] = toward[direction];
                // An offset must be zero or point the way of the slide, and the offset across the
                // line must be zero. That last part is needed: when tr is 0, a negative dr passes
                // the sign test, since neither is above 0.
                EXPECT_TRUE((dr == 0 || (dr > 0) == (tr > 0)) && (dc == 0 || (dc > 0) == (tc > 0)) &&
                            (tr != 0 ? dc == 0 : dr == 0))
                    << "a tile left its line or went backwards";
                // Adding up the arrivals does the merge: two 4s ending in one cell make 8, a lone
                // tile keeps its value.
                rebuilt[p.to.first][p.to.second] += p.value;
                ++arrivals[p.to.first][p.to.second];
            }
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    // Two arrivals are one merge. A third would mean that a merged tile merged
                    // again in the same slide, as if 2 2 4 became 8 instead of 4 4.
                    ASSERT_LE(arrivals[r][c], 2) << "more than one merge into (" << r << ", " << c << ")";
                    if (arrivals[r][c] == 2) points += rebuilt[r][c];
                    for (const TilePath& p : s.paths) {
                        if (p.to == Cell{r, c}) {
                            EXPECT_EQ(p.merged, arrivals[r][c] == 2);
                        }
                    }
                }
            EXPECT_EQ(rebuilt, s.after);
            EXPECT_EQ(points, s.points);
            EXPECT_EQ(s.moved, s.after != board || points > 0);
        }
    }
}

}  // namespace

namespace {

// Fills the board from the top; rows left out stay empty. It takes at most four rows.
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

// In the first board the gap alone keeps the game going, as no neighbours are equal. In the
// last-column case the two 8s at (0, 3) and (1, 3) are the only pair, so a check that skips that
// column's neighbours would fail here.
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
    // 0.89 and 0.9 lie on either side of the border: below 0.9 the tile is a 2, from 0.9 on a 4.
    for (double u : {0.0, 0.89, 0.9, 0.99}) {
        auto random = std::make_unique<ScriptedRandom>();
        // The game takes over the source, so a plain pointer is kept for filling the scripts
        // later. It must not be used after the game is gone.
        auto* script = random.get();
        GameTilora game(nullptr, std::move(random));
        game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 0, 2}});
        // ScriptedRandom answers i % count, so with one empty cell 7 becomes index 0.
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
    // One call adds one tile: the other two empty cells stay empty.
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

TEST(Move, SinglePlayerSlideAddsOneTileAndEndsTheGameWhenTheBoardLocks) {
    auto random = std::make_unique<ScriptedRandom>();
    auto* script = random.get();
    GameTilora game(nullptr, std::move(random));
    game.reset(PlayMode::Single);
    game.game_state = Screen::Playing;
    // Sliding left leaves (3, 3) as the one empty cell; a 4 there locks the board.
    game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {0, 4, 2, 4}});
    // With `indexes` left empty the draw is index 0, here the one empty cell. The script is filled
    // after reset, so no draw made there can use it up.
    script->units = {0.95};
    game.move(Direction::Left);
    EXPECT_EQ(game.board, parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 4}}));
    EXPECT_EQ(game.game_state, Screen::Playing);  // 4 4 in the last row can still merge

    // The last row slides to 4 2 8 0 and the drawn 2 fills it to 4 2 8 2. No two neighbours are
    // then equal, which ends the game.
    game.board = parse_board({{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {0, 4, 2, 8}});
    script->units = {0.0};
    EXPECT_TRUE(game.move(Direction::Left)) << "the end of the game is published";
    EXPECT_EQ(game.board[3], (std::array<long long, 4>{4, 2, 8, 2}));
    EXPECT_EQ(game.game_state, Screen::GameOver);
    EXPECT_EQ(game.player_turn, 1);
}

}  // namespace
