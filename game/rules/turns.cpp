// New games, turns, player 2's moves and publication.
#include <cstdlib>

#include "game_tilora.h"

// Sets up a game and runs player 2's half of a turn: choosing an empty cell, then filling it. The
// players table says who may act: an unlinked game lets the local player act for both seats, while
// a linked one needs this machine's player_id in the seat whose turn it is. Selecting a cell
// publishes the state by itself; placing a tile only returns whether it worked. The two notice
// setters store a line and leave its clearing to a timer that takes `guard`.
const Json* seat_entry(const PlayersTable& players, const char* seat) {
    if (!players.is_object()) return nullptr;
    const auto it = players.find(seat);
    return it == players.end() ? nullptr : &*it;
}

// The type is tested before the string is read, so a seat holding null, or anything but text,
// simply does not match.
bool seat_holds(const PlayersTable& players, const char* seat, const std::string& name) {
    const Json* entry = seat_entry(players, seat);
    return entry && entry->is_string() && entry->get_ref<const std::string&>() == name;
}

bool seat_free(const PlayersTable& players, const char* seat) {
    const Json* entry = seat_entry(players, seat);
    return !entry || entry->is_null();
}

// Not the opposite of seat_free: a seat holding "" is neither free nor named.
bool seat_named(const PlayersTable& players, const char* seat) {
    const Json* entry = seat_entry(players, seat);
    return entry && entry->is_string() && !entry->get_ref<const std::string&>().empty();
}

const char* play_mode_text(PlayMode mode) { return mode == PlayMode::Dual ? "dual" : "single"; }

std::optional<PlayMode> play_mode_of(std::string_view text) {
    if (text == "single") return PlayMode::Single;
    if (text == "dual") return PlayMode::Dual;
    return std::nullopt;
}

void GameTilora::reset(PlayMode new_mode) {
    // The board must be emptied before the two tiles are dealt, or old tiles would survive into
    // the new game.
    for (auto& row : board) row.fill(0);
    add_random_tile();
    add_random_tile();
    score = 0;
    player_turn = 1;
    selected_cell.reset();
    mode = new_mode;
    connection_message.clear();
    message = mode == PlayMode::Dual ? texts::PLAYER1_PROMPT : texts::SINGLE_PROMPT;
}

bool GameTilora::player1_may_act() const {
    return player_turn == 1 && (!linked() || seat_holds(players, SEAT1_KEY, player_id));
}

bool GameTilora::player2_may_select() const {
    return player_turn == 2 && mode == PlayMode::Dual && (!linked() || seat_holds(players, SEAT2_KEY, player_id));
}

bool GameTilora::player2_may_place() const { return player2_may_select() && selected_cell.has_value(); }

void GameTilora::select_cell(int row, int col) {
    // An occupied cell leaves the old selection and message standing and publishes nothing. The
    // indices are not checked here, so callers pass 0 to GRID_SIZE - 1.
    if (board[row][col] != 0) return;
    selected_cell = Cell{row, col};
    message = texts::PLAYER2_SELECTED;
    publish();
}

// The nearest by straight distance among the empty cells strictly that way; on a tie the one
// less far across, then the first in reading order.
void GameTilora::select_toward(Direction direction) {
    std::optional<Cell> best;
    long long best_distance = 0;
    int best_across = 0;
    for (int row = 0; row < GRID_SIZE; ++row) {
        for (int col = 0; col < GRID_SIZE; ++col) {
            if (board[row][col] != 0) continue;
            // With nothing selected there is no origin to measure from, so the first empty cell in
            // reading order is taken, whatever the direction.
            if (!selected_cell) {
                select_cell(row, col);
                return;
            }
            const int down = row - selected_cell->first, right = col - selected_cell->second;
            const int along = direction == Direction::Up     ? -down
                              : direction == Direction::Down  ? down
                              : direction == Direction::Left  ? -right
                                                              : right;
            const int across = std::abs(direction == Direction::Up || direction == Direction::Down ? right : down);
            if (along <= 0) continue;
            const long long distance = static_cast<long long>(along) * along + static_cast<long long>(across) * across;
            // From (1,1) going right, (2,2) has distance 1+1=2 and beats (1,3) with 4. At equal
            // distance 5, one across beats two across.
            if (!best || distance < best_distance || (distance == best_distance && across < best_across)) {
                best = Cell{row, col};
                best_distance = distance;
                best_across = across;
            }
        }
    }
    if (best) select_cell(best->first, best->second);
}

bool GameTilora::place_tile(long long value) {
    // A received snapshot is checked before it is applied, so a selection is on the board.
    if (!selected_cell || !add_tile_at_position(value, *selected_cell)) return false;
    player_turn = 1;
    message = texts::PLAYER1_PROMPT;
    selected_cell.reset();
    // Tested only once the new tile is on the board, since that tile may fill the last gap.
    if (no_valid_moves()) game_state = Screen::GameOver;
    return true;
}

void GameTilora::publish() {
    if (network) network->publish();
}

void GameTilora::show_connection_message(std::string text) {
    connection_message = std::move(text);
    notice_timers.start([this] {
        MutexLock lock(guard);
        if (!joining()) connection_message.clear();  // "正在连接…" stays until the join ends
    });
}

void GameTilora::show_room_message(std::string text) {
    room_message = std::move(text);
    notice_timers.start([this] {
        MutexLock lock(guard);
        room_message.clear();
    });
}
