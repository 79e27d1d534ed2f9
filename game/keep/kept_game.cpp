// What the record keeps between runs: the games on one machine, the best single-player
// score, the last room's nickname and address, and the window's size.
#include <type_traits>

#include "base/utf8.h"
#include "game_tilora.h"

static_assert(std::is_same_v<Board, decltype(KeptGame::board)>, "a kept board is a board");

void GameTilora::take_kept(KeptState state) {
    kept = std::move(state);
}

// Runs after every event of the play screens, so it compares in place and hands the keeper
// only a state that changed.
void GameTilora::keep() {
    if (keeper) keeper->take_merged(kept);
    if (!playing_local || linked() || hosting() || (game_state != Screen::Playing && game_state != Screen::GameOver)) return;
    const bool single = mode == PlayMode::Single;
    std::optional<KeptGame>& slot = single ? kept.single : kept.dual;
    bool changed = false;
    if (game_state == Screen::GameOver) {
        changed = slot.has_value();
        slot.reset();  // over: the menu starts a new one
    } else if (!slot || slot->board != board || slot->score != score || slot->player_turn != player_turn ||
               slot->selected_cell != selected_cell) {
        slot = KeptGame{board, score, player_turn, selected_cell};
        changed = true;
    }
    if (single && score > kept.best) {
        kept.best = score;
        changed = true;
    }
    if (changed && keeper) keeper->submit(kept);
}

void GameTilora::refresh_kept() {
    if (keeper) keeper->refresh(kept);
}

bool GameTilora::resume_kept_game(PlayMode game_mode) {
    const std::optional<KeptGame>& slot = game_mode == PlayMode::Single ? kept.single : kept.dual;
    if (!slot) return false;
    const Board before = board;
    board = slot->board;
    if (no_valid_moves()) {
        board = before;
        return false;
    }
    score = slot->score;
    mode = game_mode;
    player_turn = game_mode == PlayMode::Single ? 1 : slot->player_turn;
    selected_cell = player_turn == 2 ? slot->selected_cell : std::nullopt;
    connection_message.clear();
    if (game_mode == PlayMode::Single)
        message = texts::SINGLE_PROMPT;
    else if (player_turn == 1)
        message = texts::PLAYER1_PROMPT;
    else
        message = selected_cell ? texts::PLAYER2_SELECTED : texts::PLAYER2_PROMPT;
    return true;
}

void GameTilora::keep_last_room(const std::string& typed_address) {
    if (kept.nickname == player_id && kept.address == trimmed(typed_address)) return;
    kept.nickname = player_id;
    kept.address = trimmed(typed_address);
    if (keeper) keeper->submit(kept);
}

void GameTilora::keep_window_size(Point size) {
    if (!is_keepable_window_size(size) || kept.window_size == size) return;
    kept.window_size = size;
    if (keeper) keeper->submit(kept);
}
