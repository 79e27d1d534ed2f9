#pragma once
// What the game's window looks like from outside: its colours, where things
// are, and the board read back from the picture. Kept apart from the game's
// own code on purpose: these tests see only pixels.
#include <array>
#include <optional>
#include <ostream>

#include "gui/x_harness.h"

namespace gui::tilora {

inline constexpr Point kWindowSize{600, 770};

inline constexpr Rgb kBackground{250, 248, 239};
inline constexpr Rgb kMenuBackground{187, 173, 160};
inline constexpr Rgb kGrid{187, 173, 160};
inline constexpr Rgb kButton{143, 122, 102};
inline constexpr Rgb kButtonHover{165, 142, 120};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kSelection{255, 100, 100};
inline constexpr Rgb kEmptyCell{205, 193, 180};

// White at alpha 180 over c: each channel c + (255 - c) * 180 / 255.
Rgb veiled(const Rgb& c);

// Tiles glide, pop and grow in for at most this long after the board changes.
inline constexpr Millis kMotionSettle{300};

// Points of the menu and of the play screen.
inline constexpr Point kMenuSingle{300, 230};
inline constexpr Point kMenuNetwork{300, 330};
inline constexpr Point kMenuLocalDual{300, 430};
inline constexpr Point kMenuQuit{300, 530};
// Clear of the buttons, the help lines, the board and the frame-time readout.
inline constexpr Point kPointerPark{5, 765};
// Background of both screens, right of the title and above the buttons.
inline constexpr Point kBackgroundProbe{580, 50};
// The plate, in the gap left of column 0.
inline constexpr Point kPlateProbe{15, 500};
inline constexpr Point kVeilRestart{300, 485};

// Top-left corner of cell (row, col); cells are 120 square.
constexpr Point cell_origin(int row, int col) { return {20 + 130 * col, 240 + 130 * row}; }
// Inside the cell, clear of its digits, its rounded corners and a selection outline.
constexpr Point cell_fill_probe(int row, int col) {
    return {cell_origin(row, col).x + 10, cell_origin(row, col).y + 60};
}
// On the left edge, under the outline of a selected cell.
constexpr Point cell_outline_probe(int row, int col) {
    return {cell_origin(row, col).x + 1, cell_origin(row, col).y + 60};
}
constexpr Point cell_centre(int row, int col) {
    return {cell_origin(row, col).x + 60, cell_origin(row, col).y + 60};
}

// board[row][col], 0 for an empty cell.
struct Board {
    std::array<std::array<int, 4>, 4> cells{};
    std::array<int, 4>& operator[](int row) { return cells[row]; }
    const std::array<int, 4>& operator[](int row) const { return cells[row]; }
    friend bool operator==(const Board&, const Board&) = default;
};
std::ostream& operator<<(std::ostream& out, const Board& board);

// The tile value painted in that fill colour (0 for an empty cell); none for
// a colour that belongs to no tile.
std::optional<int> tile_value(const Rgb& fill);
// Where a point of the 600 x 770 picture lands in a window that shows it at
// `scale` with its top-left corner at `origin`. For probes well inside a shape:
// the game's own rounding may differ by a pixel.
struct Scaled {
    double scale = 1.0;
    Point origin{};
    Point operator()(Point p) const;
};

// The whole board, or none when any cell shows an unknown colour (the veil,
// another screen).
std::optional<Board> read_board(const Image& image, const Scaled& at = {});
int tile_count(const Board& board);
// Whether `shown` is `slid` with one new 2 or 4 on a cell that `slid` leaves empty.
bool slid_plus_one_tile(const Board& slid, const Board& shown);

// The rules as a person at the keyboard expects them, used to predict the
// picture after a key press. direction: 0 up, 1 right, 2 down, 3 left.
// Returns whether anything moved; *merges counts the merges when given.
bool slide(Board& board, int direction, int* merges = nullptr);
// Full, with no equal neighbours in a row or a column.
bool finished(const Board& board);

}  // namespace gui::tilora
