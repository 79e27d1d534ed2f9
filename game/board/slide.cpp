// The slide: paths, merges and points, nothing else.
#include "board/slide.h"

#include <algorithm>

namespace {

// Cell `step` of line `line` for a slide in `direction`, step 0 being the front cell.
Cell line_cell(Direction direction, int line, int step) {
    switch (direction) {
        case Direction::Up: return {step, line};                    // column `line`, front row 0
        case Direction::Right: return {line, GRID_SIZE - 1 - step};  // row `line`, front column 3
        case Direction::Down: return {GRID_SIZE - 1 - step, line};   // column `line`, front row 3
        case Direction::Left: break;
    }
    return {line, step};  // left: row `line`, front column 0
}

}  // namespace

Slide slide(const Board& board, Direction direction) {
    Slide s;
    s.direction = direction;
    s.before = board;
    s.after = board;
    s.paths.reserve(GRID_SIZE * GRID_SIZE);
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] != 0) s.paths.push_back({{r, c}, {r, c}, board[r][c], false});

    auto path_at = [&](Cell start) -> TilePath& {
        return *std::find_if(s.paths.begin(), s.paths.end(), [&](const TilePath& p) { return p.from == start; });
    };
    Board& b = s.after;
    for (int line = 0; line < GRID_SIZE; ++line) {
        int combined = -1;  // step of the cell that took this line's latest merge
        for (int step = 1; step < GRID_SIZE; ++step) {
            const Cell start = line_cell(direction, line, step);
            if (b[start.first][start.second] == 0) continue;
            TilePath& path = path_at(start);  // cells behind the front are visited before any tile reaches them
            int at = step;
            while (at > 0) {
                const auto [nr, nc] = line_cell(direction, line, at - 1);
                if (b[nr][nc] != 0) break;
                const auto [cr, cc] = line_cell(direction, line, at);
                b[nr][nc] = b[cr][cc];
                b[cr][cc] = 0;
                --at;
                s.moved = true;
            }
            path.to = line_cell(direction, line, at);
            if (at > 0) {
                const Cell next = line_cell(direction, line, at - 1);
                auto& target = b[next.first][next.second];
                auto& here = b[path.to.first][path.to.second];
                if (target == here && combined != at - 1) {
                    target *= 2;
                    s.points += target;
                    here = 0;
                    combined = at - 1;
                    s.moved = true;
                    path.to = next;
                    path.merged = true;
                    // The tile it merged with is the one path that ends there.
                    for (TilePath& other : s.paths)
                        if (&other != &path && other.to == next) other.merged = true;
                }
            }
        }
    }
    return s;
}

bool slid_with_one_new_tile(const Board& after, const Board& board) {
    int added = 0;
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c) {
            if (board[r][c] == after[r][c]) continue;
            if (after[r][c] != 0 || ++added > 1) return false;
        }
    return true;
}
