// Board rules: random tiles, placed tiles, the slide with merges, and the end test.
#include <vector>

#include "game_tilora.h"

namespace {

// The cells of line `line` for a slide in `direction`, front cell first.
Cell line_cell(int direction, int line, int step) {
    switch (direction) {
        case 0: return {step, line};                   // up: column `line`, front row 0
        case 1: return {line, GRID_SIZE - 1 - step};   // right: row `line`, front column 3
        case 2: return {GRID_SIZE - 1 - step, line};   // down: column `line`, front row 3
        default: return {line, step};                  // left: row `line`, front column 0
    }
}

}  // namespace

void GameTilora::add_random_tile() {
    std::vector<Cell> empty;
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] == 0) empty.emplace_back(r, c);
    if (empty.empty()) return;
    const Cell cell = empty[random->index(empty.size())];  // the cell is drawn before the value
    board[cell.first][cell.second] = random->unit() < 0.9 ? 2 : 4;
}

bool GameTilora::add_tile_at_position(long long value, Cell pos) {
    auto& cell = board[pos.first][pos.second];
    if (cell != 0) return false;
    cell = value;
    return true;
}

void GameTilora::move(int direction) {
    bool moved = false;
    if (direction >= 0 && direction <= 3) {
        for (int line = 0; line < GRID_SIZE; ++line) {
            int combined = -1;  // step of the cell that took this line's latest merge
            for (int step = 1; step < GRID_SIZE; ++step) {
                auto [r, c] = line_cell(direction, line, step);
                if (board[r][c] == 0) continue;
                int at = step;
                while (at > 0) {
                    auto [nr, nc] = line_cell(direction, line, at - 1);
                    auto [cr, cc] = line_cell(direction, line, at);
                    if (board[nr][nc] != 0) break;
                    board[nr][nc] = board[cr][cc];
                    board[cr][cc] = 0;
                    --at;
                    moved = true;
                }
                if (at > 0) {
                    auto [nr, nc] = line_cell(direction, line, at - 1);
                    auto [cr, cc] = line_cell(direction, line, at);
                    if (board[nr][nc] == board[cr][cc] && combined != at - 1) {
                        board[nr][nc] *= 2;
                        score += board[nr][nc];
                        board[cr][cc] = 0;
                        combined = at - 1;
                        moved = true;
                    }
                }
            }
        }
    }

    // Turn tail.
    if (moved) {
        if (mode == "single") {
            add_random_tile();
        } else {
            player_turn = 2;
            message = texts::PLAYER2_PROMPT;
            selected_cell.reset();
            forward();
        }
    }
    if (no_valid_moves()) {
        game_state = GAME_OVER;
        forward();
    }
}

bool GameTilora::no_valid_moves() const {
    for (int r = 0; r < GRID_SIZE; ++r) {
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] == 0) return false;
        for (int c = 0; c < GRID_SIZE; ++c) {
            if (c < GRID_SIZE - 1 && board[r][c] == board[r][c + 1]) return false;
            if (r < GRID_SIZE - 1 && board[r][c] == board[r + 1][c]) return false;
        }
    }
    return true;
}
