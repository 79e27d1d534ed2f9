/*
 * Turns the game window's pixels back into a 4 by 4 board and predicts which board a move should
 * give. A test reads the picture through read_board, which samples one point in each cell and
 * looks its colour up in kTileFills, and applies slide to its own copy to know what to expect.
 * Nothing here keeps state between calls, so boards can be copied and tried freely.
 */
#include "gui/tilora_view.h"

#include <cmath>
#include <utility>

namespace gui::tilora {

namespace {

// Matched exactly, with no tolerance: 512 and 1024 differ by only 3 in green and 17 in blue, and
// 32768 and 65536 in red alone. Two entries with the same colour would make the later one
// unreachable.
constexpr std::pair<int, Rgb> kTileFills[] = {
    {0, {205, 193, 180}},      {2, {238, 228, 218}},      {4, {237, 224, 200}},
    {8, {242, 177, 121}},      {16, {245, 149, 99}},      {32, {246, 124, 95}},
    {64, {246, 94, 59}},       {128, {237, 207, 114}},    {256, {237, 204, 97}},
    {512, {237, 200, 80}},     {1024, {237, 197, 63}},    {2048, {237, 194, 46}},
    {4096, {209, 194, 107}},   {8192, {209, 174, 120}},   {16384, {189, 178, 232}},
    {32768, {129, 188, 246}},  {65536, {97, 188, 246}},
};

}  // namespace

Rgb veiled(const Rgb& c) {
    // Integer division cuts the fraction: 173 gives 82 * 180 / 255 = 57, hence 230.
    auto up = [](int v) { return v + (255 - v) * 180 / 255; };
    return {up(c.r), up(c.g), up(c.b)};
}

std::ostream& operator<<(std::ostream& out, const Board& board) {
    for (const auto& row : board.cells) {
        out << '[';
        for (int j = 0; j < 4; ++j) out << (j ? " " : "") << row[j];
        out << ']';
    }
    return out;
}

std::optional<int> tile_value(const Rgb& fill) {
    for (const auto& [value, colour] : kTileFills) {
        if (colour == fill) return value;
    }
    return std::nullopt;
}

Point Scaled::operator()(Point p) const {
    // Only the point is scaled; the origin is already in window pixels. At scale 0.5 and origin
    // {10, 0}, {15, 500} lands on {18, 250}.
    return {origin.x + static_cast<int>(std::lround(p.x * scale)), origin.y + static_cast<int>(std::lround(p.y * scale))};
}

std::optional<Board> read_board(const Image& image, const Scaled& at) {
    Board board{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            auto value = tile_value(image.at(at(cell_fill_probe(i, j))));
            if (!value) return std::nullopt;
            board[i][j] = *value;
        }
    }
    return board;
}

// Whether `shown` is `slid` with one new 2 or 4 on a cell that `slid` leaves empty.
bool slid_plus_one_tile(const Board& slid, const Board& shown) {
    int added = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (shown[i][j] == slid[i][j]) continue;
            // A differing cell must have been empty before and hold 2 or 4 now; a moved, lost or
            // changed tile fails here.
            if (slid[i][j] != 0 || (shown[i][j] != 2 && shown[i][j] != 4)) return false;
            ++added;
        }
    // Equal boards give 0 and are refused too.
    return added == 1;
}

int tile_count(const Board& board) {
    int n = 0;
    for (const auto& row : board.cells) {
        for (int v : row) n += v != 0;
    }
    return n;
}

bool slide(Board& board, int direction, int* merges) {
    // k counts cells from the front of the line, towards which the tiles go.
    auto cell = [&](int line, int k) -> int& {
        // For direction 1 the front, k = 0, is column 3, so one loop below serves all four
        // directions.
        switch (direction) {
            case 0: return board[k][line];
            case 1: return board[line][3 - k];
            case 2: return board[3 - k][line];
            default: return board[line][k];
        }
    };
    bool moved = false;
    int merged = 0;
    for (int line = 0; line < 4; ++line) {
        // Where this line last merged. That tile may not merge again in the same slide: 2 2 4 0
        // becomes 4 4 0 0, not 8 0 0 0, while 2 2 2 2 still makes two merges and ends as 4 4 0 0.
        int combined = -1;
        for (int k = 1; k < 4; ++k) {
            if (cell(line, k) == 0) continue;
            int p = k;
            while (p > 0 && cell(line, p - 1) == 0) {
                std::swap(cell(line, p - 1), cell(line, p));
                --p;
                moved = true;
            }
            if (p > 0 && cell(line, p - 1) == cell(line, p) && combined != p - 1) {
                cell(line, p - 1) *= 2;
                cell(line, p) = 0;
                combined = p - 1;
                moved = true;
                ++merged;
            }
        }
    }
    // Written even when nothing moved, so the caller reads 0 and not an old count.
    if (merges != nullptr) *merges = merged;
    return moved;
}

bool finished(const Board& board) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (board[i][j] == 0) return false;
            // Looking right and down is enough, as each neighbouring pair is then met once.
            if (j < 3 && board[i][j] == board[i][j + 1]) return false;
            if (i < 3 && board[i][j] == board[i + 1][j]) return false;
        }
    }
    return true;
}

}  // namespace gui::tilora
