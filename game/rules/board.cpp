// Board rules on the record: the move with its turn tail, random tiles, placed tiles and
// the end test.
#include <vector>

#include "game_tilora.h"

// Empty cells are gathered row by row, so the same board and the same random draws give the same
// tile. A full board returns before anything is drawn from `random`.
void GameTilora::add_random_tile() {
    std::vector<Cell> empty;
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] == 0) empty.emplace_back(r, c);
    if (empty.empty()) return;
    const Cell cell = empty[random->index(empty.size())];  // the cell is drawn before the value
    board[cell.first][cell.second] = random->unit() < 0.9 ? 2 : 4;
}

// An occupied cell is refused and left unchanged. `pos` is not range-checked, so it must already
// lie on the board.
bool GameTilora::add_tile_at_position(long long value, Cell pos) {
    auto& cell = board[pos.first][pos.second];
    if (cell != 0) return false;
    cell = value;
    return true;
}

// Returns whether the new state has to be published: when the turn passes to player 2 or the game
// ends. An ordinary single-player move returns false.
bool GameTilora::move(Direction direction) {
    last_slide = slide(board, direction);
    board = last_slide.after;
    score += last_slide.points;

    // Turn tail.
    bool must_publish = false;
    if (last_slide.moved) {
        if (mode == PlayMode::Single) {
            add_random_tile();
        } else {
            player_turn = 2;
            message = texts::PLAYER2_PROMPT;
            selected_cell.reset();
            must_publish = true;
        }
    }
    // Tested after the random tile, which may fill the last gap, and even when nothing slid.
    if (no_valid_moves()) {
        game_state = Screen::GameOver;
        must_publish = true;
    }
    return must_publish;
}

bool GameTilora::no_valid_moves() const {
    for (int r = 0; r < GRID_SIZE; ++r) {
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] == 0) return false;
        for (int c = 0; c < GRID_SIZE; ++c) {
            // Looking only right and down meets each neighbouring pair once. Row r has no zeros by
            // now, so a match with the row below is always a pair of real tiles.
            if (c < GRID_SIZE - 1 && board[r][c] == board[r][c + 1]) return false;
            if (r < GRID_SIZE - 1 && board[r][c] == board[r + 1][c]) return false;
        }
    }
    return true;
}
