// The picture of the board on its way to the record's board: which change glides, which
// tiles pop and grow, where each tile is at a given time, and when it is all over.
#include "screens/board_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

// Directions by name in failure messages.
void PrintTo(Direction direction, std::ostream* out) {
    constexpr const char* names[] = {"up", "right", "down", "left"};
    *out << names[static_cast<int>(direction)];
}

namespace {

using Sprite = BoardMotion::Sprite;

constexpr double T0 = 10.0;

// A motion that has shown `board` still since long ago.
BoardMotion still_at(const Board& board) {
    BoardMotion motion([] { return 0.0; });
    motion.follow(board, Slide{}, -10.0);
    return motion;
}

// The sprite of the value `value` nearest to (row, col), or none.
const Sprite* sprite_near(const std::vector<Sprite>& sprites, double row, double col, long long value) {
    const Sprite* best = nullptr;
    for (const Sprite& s : sprites)
        if (s.value == value && (!best || std::hypot(s.row - row, s.col - col) < std::hypot(best->row - row, best->col - col)))
            best = &s;
    return best;
}

const Board ROW_BEFORE = {{{2, 2, 0, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
// Left: 4 4 0 0, then a new 2 at (3, 3).
const Board ROW_AFTER = {{{4, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}};

TEST(BoardMotion, ASlideGlidesThenTheMergedTilePopsAndTheNewOneGrows) {
    BoardMotion motion = still_at(ROW_BEFORE);
    motion.follow(ROW_AFTER, slide(ROW_BEFORE, Direction::Left), T0);
    ASSERT_TRUE(motion.moving(T0));

    // The glide: every tile of the old board, at its old value, on its way.
    double last_four_col = 3;
    for (double ms : {0.0, 20.0, 55.0, 90.0, 109.0}) {
        SCOPED_TRACE(ms);
        const auto sprites = motion.sprites(T0 + ms / 1000);
        ASSERT_EQ(sprites.size(), 3u) << "the new tile waits for the glide";
        for (const Sprite& s : sprites) {
            EXPECT_EQ(s.row, 0);
            EXPECT_EQ(s.scale, 1);
        }
        const Sprite* four = sprite_near(sprites, 0, 1, 4);
        ASSERT_NE(four, nullptr);
        EXPECT_LE(four->col, last_four_col) << "the 4 goes left only";
        EXPECT_GE(four->col, 1);
        last_four_col = four->col;
        const Sprite* second_two = sprite_near(sprites, 0, 1, 2);
        ASSERT_NE(second_two, nullptr);
        EXPECT_GE(second_two->col, 0);
        EXPECT_LE(second_two->col, 1);
    }
    // Eased out: more than half the way at half the time.
    const std::vector<Sprite> halfway = motion.sprites(T0 + BoardMotion::GLIDE / 2);
    const Sprite* four_halfway = sprite_near(halfway, 0, 1, 4);
    ASSERT_NE(four_halfway, nullptr);
    EXPECT_LT(four_halfway->col, 2.0);
    EXPECT_GT(four_halfway->col, 1.0);

    // After the glide: the new board, the merged 4 popping, the new 2 growing.
    struct After {
        double ms;
        double pop_min, pop_max, grow_min, grow_max;
    };
    for (const After a : {After{110, 1.0, 1.01, 0.0, 0.01}, After{170, 1.11, 1.12, 0.8, 0.95},
                          After{200, 1.05, 1.1, 0.97, 1.0}, After{229, 1.0, 1.01, 0.99, 1.0}}) {
        SCOPED_TRACE(a.ms);
        const auto sprites = motion.sprites(T0 + a.ms / 1000);
        ASSERT_EQ(sprites.size(), 3u);
        const Sprite* merged = sprite_near(sprites, 0, 0, 4);
        const Sprite* moved = sprite_near(sprites, 0, 1, 4);
        const Sprite* fresh = sprite_near(sprites, 3, 3, 2);
        ASSERT_TRUE(merged && moved && fresh);
        EXPECT_EQ(merged->col, 0);
        EXPECT_EQ(moved->col, 1);
        EXPECT_EQ(moved->scale, 1) << "only the merged tile pops";
        EXPECT_GE(merged->scale, a.pop_min);
        EXPECT_LE(merged->scale, a.pop_max);
        EXPECT_GE(fresh->scale, a.grow_min);
        EXPECT_LE(fresh->scale, a.grow_max);
        EXPECT_EQ(&sprites.back(), merged) << "a popping tile lies over its neighbours";
    }
    EXPECT_TRUE(motion.moving(T0 + 0.229));
    EXPECT_FALSE(motion.moving(T0 + 0.250)) << "a whole slide is over within 250 ms";
}

TEST(BoardMotion, AChangeWhileMovingStartsFromWhereTheMotionWasGoing) {
    BoardMotion motion = still_at(ROW_BEFORE);
    motion.follow(ROW_AFTER, slide(ROW_BEFORE, Direction::Left), T0);
    // 30 ms later a slide right: it starts from ROW_AFTER, not from the picture of the moment.
    const Slide right = slide(ROW_AFTER, Direction::Right);
    Board then = right.after;
    then[2][0] = 2;
    motion.follow(then, right, T0 + 0.030);
    const auto sprites = motion.sprites(T0 + 0.030);
    ASSERT_EQ(sprites.size(), 3u);
    EXPECT_NE(sprite_near(sprites, 3, 3, 2), nullptr);
    EXPECT_EQ(sprite_near(sprites, 3, 3, 2)->row, 3) << "the new tile of the first slide is already there";
    EXPECT_EQ(sprite_near(sprites, 0, 0, 4)->col, 0);
    EXPECT_EQ(sprite_near(sprites, 0, 1, 4)->col, 1);
    EXPECT_FALSE(motion.moving(T0 + 0.030 + 0.250));
    EXPECT_TRUE(motion.moving(T0 + 0.030 + 0.200));
}

// A board from the network carries no direction: a slide that explains it glides, anything
// else shows at once with its new tiles growing in.
TEST(BoardMotion, ABoardFromElsewhereGlidesOnlyWhenOneSlideExplainsIt) {
    const Board before = {{{0, 0, 0, 0}, {2, 0, 0, 2}, {0, 0, 4, 0}, {0, 0, 0, 0}}};
    struct Case {
        const char* name;
        Board after;
        bool glides;
        int growing;
    };
    const Case cases[] = {
        {"slid up", {{{2, 0, 4, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, true, 0},
        {"slid down with a new tile", {{{0, 0, 0, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 4, 2}}}, true, 1},
        {"slid right, merging", {{{0, 0, 0, 0}, {0, 0, 0, 4}, {0, 0, 0, 4}, {0, 0, 0, 0}}}, true, 0},
        {"a tile placed", {{{0, 0, 0, 0}, {2, 0, 0, 2}, {0, 4, 4, 0}, {0, 0, 0, 0}}}, false, 1},
        {"two slides at once", {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 4, 4}}}, false, 2},
        {"a new game", {{{0, 2, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 4}}}, false, 2},
        {"tiles taken away", {{{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardMotion motion = still_at(before);
        motion.follow(c.after, Slide{}, T0);
        const auto first = motion.sprites(T0);
        int small = 0;
        for (const Sprite& s : first) small += s.scale < 0.5;
        if (c.glides) {
            EXPECT_EQ(first.size(), 3u) << "the old tiles at their old cells";
            EXPECT_TRUE(motion.moving(T0 + BoardMotion::GLIDE - 0.001));
            EXPECT_NE(motion.sprites(T0 + 0.050), motion.sprites(T0 + 0.051 + BoardMotion::GLIDE));
        } else {
            EXPECT_EQ(small, c.growing) << "no glide: the new board with its new tiles small";
        }
        EXPECT_EQ(motion.moving(T0), c.glides || c.growing > 0);
        EXPECT_FALSE(motion.moving(T0 + 0.250));
    }
}

// What a motion shows from its start: the way its tiles glide (none when nothing glides)
// and the cells whose tiles grow in afterwards.
struct Shown {
    std::optional<Direction> glide;
    std::vector<Cell> growing;
};

Shown shown_by(const BoardMotion& motion) {
    Shown out;
    const auto first = motion.sprites(T0);
    const auto later = motion.sprites(T0 + BoardMotion::GLIDE / 2);
    for (std::size_t i = 0; i < std::min(first.size(), later.size()); ++i) {
        const double rows = later[i].row - first[i].row, cols = later[i].col - first[i].col;
        if (rows < 0) out.glide = Direction::Up;
        if (rows > 0) out.glide = Direction::Down;
        if (cols < 0) out.glide = Direction::Left;
        if (cols > 0) out.glide = Direction::Right;
    }
    const double grown_from = T0 + (out.glide ? BoardMotion::GLIDE : 0) + 0.005;
    for (const Sprite& s : motion.sprites(grown_from))
        if (s.scale < 0.5) out.growing.emplace_back(static_cast<int>(s.row), static_cast<int>(s.col));
    return out;
}

// A change is shown from what happened: this machine's own slide where it explains the
// board, else a glide only where a single direction does, and a single new tile on an
// empty cell with nothing else changed is a tile growing in.
TEST(BoardMotion, AGlideIsShownOnlyWhereItIsTheOneExplanation) {
    const Board lone_two = {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board lone_two_and_placed = {{{2, 0, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board two_tiles = {{{0, 0, 0, 2}, {4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board two_tiles_and_placed = {{{0, 0, 0, 2}, {4, 0, 0, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board middle_two = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board three = {{{0, 0, 0, 0}, {2, 0, 0, 2}, {0, 0, 4, 0}, {0, 0, 0, 0}}};
    const Board three_up = {{{2, 0, 4, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board three_down_and_new = {{{0, 0, 0, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 4, 2}}};
    // Player 1's slide left on this machine, which left one tile.
    const Slide slid_to_lone_two = slide({{{0, 0, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, Direction::Left);
    ASSERT_EQ(slid_to_lone_two.after, lone_two);

    struct Case {
        const char* name;
        Board from, to;
        Slide latest;
        std::optional<Direction> glide;
        std::vector<Cell> growing;
    };
    const Case cases[] = {
        {"player 2 places beside the one tile player 1's slide left", lone_two, lone_two_and_placed,
         slid_to_lone_two, std::nullopt, {{0, 3}}},
        {"player 2's placement comes from elsewhere", lone_two, lone_two_and_placed, Slide{}, std::nullopt, {{0, 3}}},
        {"a placement where a slide right would also end", two_tiles, two_tiles_and_placed, Slide{}, std::nullopt,
         {{1, 3}}},
        {"this machine's slide right and its new tile look the same", lone_two, lone_two_and_placed,
         slide(lone_two, Direction::Right), Direction::Right, {{0, 0}}},
        {"a slide from elsewhere that left and right both explain", middle_two, lone_two_and_placed, Slide{},
         std::nullopt, {{0, 0}, {0, 3}}},
        {"the same slide made on this machine", middle_two, lone_two_and_placed, slide(middle_two, Direction::Left),
         Direction::Left, {{0, 3}}},
        {"a slide from elsewhere that only up explains", three, three_up, Slide{}, Direction::Up, {}},
        {"a slide down with a new tile from elsewhere", three, three_down_and_new, Slide{}, Direction::Down, {{0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardMotion motion = still_at(c.from);
        motion.follow(c.to, c.latest, T0);
        const Shown shown = shown_by(motion);
        EXPECT_EQ(shown.glide, c.glide);
        EXPECT_EQ(shown.growing, c.growing);
        EXPECT_FALSE(motion.moving(T0 + 0.250));
    }
}

TEST(BoardMotion, ThisMachinesSlideTellsTheDirectionWhereTheBoardCannot) {
    // Left and right both explain 2 . . 2 from . 2 . . with a new tile: the slide made decides.
    const Board before = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    const Board after = {{{2, 0, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    for (const Direction direction : {Direction::Right, Direction::Left}) {
        BoardMotion motion = still_at(before);
        motion.follow(after, slide(before, direction), T0);
        const auto sprites = motion.sprites(T0 + 0.060);
        ASSERT_EQ(sprites.size(), 1u);
        EXPECT_EQ(sprites[0].col > 1, direction == Direction::Right)
            << (direction == Direction::Right ? "right" : "left");
    }
}

TEST(BoardMotion, TheSameBoardStartsNothing) {
    BoardMotion motion = still_at(ROW_BEFORE);
    EXPECT_FALSE(motion.moving(0.0));
    motion.follow(ROW_BEFORE, slide(ROW_BEFORE, Direction::Up), T0);
    EXPECT_FALSE(motion.moving(T0));
}

}  // namespace
