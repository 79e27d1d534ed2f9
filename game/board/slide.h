#pragma once
// The slide as a pure function of a board and a direction: the new board, the points and
// every tile's path, so that the rules are tested, and a slide is drawn, without a record.
#include <array>
#include <optional>
#include <utility>
#include <vector>

inline constexpr int GRID_SIZE = 4;

using Board = std::array<std::array<long long, GRID_SIZE>, GRID_SIZE>;
using Cell = std::pair<int, int>;  // (row, column)

enum class Direction { Up, Right, Down, Left };
inline constexpr std::array<Direction, 4> DIRECTIONS{Direction::Up, Direction::Right, Direction::Down, Direction::Left};

// One tile of the board before the slide: where it was, where it ends, and whether it
// ends in a merge there (both tiles of a merge say so).
struct TilePath {
    Cell from;
    Cell to;
    long long value = 0;  // before the slide
    bool merged = false;
    bool operator==(const TilePath&) const = default;
};

struct Slide {
    std::optional<Direction> direction;  // none until a slide is made
    Board before{};
    Board after{};
    long long points = 0;
    bool moved = false;            // a tile slid or merged
    std::vector<TilePath> paths;   // every tile of `before`, in row order
};

// Slides every line towards `direction`, merging each pair of equal neighbours once,
// nearest the front first.
Slide slide(const Board& board, Direction direction);

// True when `board` is `after` with at most one more tile, on a cell `after` leaves
// empty: what a single-player slide and its new tile leave.
bool slid_with_one_new_tile(const Board& after, const Board& board);
