/*
 * Turns the game record into JSON for the peer and turns received JSON back into the record. One
 * table, STATE, ties each member's name to a writer, a checker and an applier, and building,
 * checking, applying and name lookup all walk it. A received state must pass check_snapshot before
 * apply_snapshot, because the appliers read types, sizes and ranges without testing them again.
 * Writers and appliers need the caller to hold game.guard; checkers look at the JSON alone and
 * need no lock.
 */
#include "net/snapshot.h"

#include <chrono>
#include <cmath>
#include <string>

#include "game_tilora.h"
#include "wire/envelope.h"
#include "wire/nickname.h"

namespace {

// Beyond 2^53 integers are no longer exact in most JSON readers, and doubling or adding
// such values could overflow.
constexpr long long MAX_WIRE_INTEGER = 1LL << 53;

Json selected_cell_json(const std::optional<Cell>& cell) {
    // No selection is written as an explicit null, so the key is still sent and the receiver
    // clears its own selection.
    if (!cell) return nullptr;
    return Json::array({cell->first, cell->second});
}

Json board_json(const Board& board) {
    Json rows = Json::array();
    for (const auto& row : board) {
        Json cells = Json::array();
        for (long long v : row) cells.push_back(v);
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Tests a range without converting a value that might not fit. `high` must not be negative, since
// the unsigned branch casts it. Fractions fail even when whole: 2.0 is not an integer here.
bool is_integer_in(const Json& v, long long low, long long high) {
    if (v.is_number_unsigned()) {
        // The reader gives every non-negative integer as unsigned: a turn of 2 arrives so.
        const unsigned long long n = v.get<unsigned long long>();
        // Comparing as unsigned keeps values beyond the long long range from wrapping into it. A
        // `low` of zero or less is met by every unsigned value and must not be cast: -1 would
        // become the largest unsigned number and refuse everything.
        return n <= static_cast<unsigned long long>(high) && (low <= 0 || n >= static_cast<unsigned long long>(low));
    }
    if (!v.is_number_integer()) return false;
    const long long n = v.get<long long>();
    return low <= n && n <= high;
}

// Returns a pointer into `object`, valid only while that object lives unchanged. A key holding
// null counts as present and gives a non-null pointer, so its checker still runs.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

namespace {

// Each member of a state: how it is written from the record, checked, and applied. Absent
// members are neither checked nor applied, except where `applies_when_absent` says.
struct StateMember {
    const char* key;
    void (*put)(Json& state, const GameTilora& game);
    void (*check)(const Json& value);  // throws SnapshotError
    // `value` is null only for a member with `applies_when_absent`; the other appliers dereference
    // it untested.
    void (*apply)(GameTilora& game, const Json* value);
    bool applies_when_absent = false;
};

void put_screen(Json& state, const GameTilora& game) REQUIRES(game.guard) {
    state["state"] = static_cast<int>(game.game_state);
}
void check_screen(const Json& v) {
    if (!v.is_number_integer() || !travelling_screen(v.get<long long>()))
        throw SnapshotError("状态值无效");
}
void apply_screen(GameTilora& game, const Json* v) REQUIRES(game.guard) {
    game.game_state = static_cast<Screen>(v->get<int>());
}

void put_players(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["players"] = game.players; }
void apply_players(GameTilora& game, const Json* v) REQUIRES(game.guard) { game.players = *v; }

void put_score(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["score"] = game.score; }
void check_score(const Json& v) {
    if (!is_integer_in(v, 0, MAX_WIRE_INTEGER)) throw SnapshotError("分数无效");
}
void apply_score(GameTilora& game, const Json* v) REQUIRES(game.guard) { game.score = v->get<long long>(); }

void put_turn(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["turn"] = game.player_turn; }
void check_turn(const Json& v) {
    if (!is_integer_in(v, 1, 2)) throw SnapshotError("回合无效");
}
void apply_turn(GameTilora& game, const Json* v) REQUIRES(game.guard) { game.player_turn = v->get<int>(); }

void put_message(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["message"] = game.message; }
void check_message(const Json& v) {
    if (!v.is_string()) throw SnapshotError("提示不是文本");
    // The limit counts code points, not bytes: 256 Chinese characters of three bytes each take 768
    // bytes and still pass.
    if (code_points(v.get_ref<const std::string&>()) > MAX_MESSAGE_CHARS)
        throw SnapshotError("提示超过" + std::to_string(MAX_MESSAGE_CHARS) + "个字符");
}
void apply_message(GameTilora& game, const Json* v) REQUIRES(game.guard) { game.message = v->get<std::string>(); }

void put_selected_cell(Json& state, const GameTilora& game) REQUIRES(game.guard) {
    state["selected_cell"] = selected_cell_json(game.selected_cell);
}
void check_selected_cell(const Json& v) {
    if (is_empty_value(v)) return;
    // The order matters: the array and size tests come first, so v[0] and v[1] are read only when
    // they exist.
    if (!v.is_array() || v.size() != 2 || !is_integer_in(v[0], 0, GRID_SIZE - 1) || !is_integer_in(v[1], 0, GRID_SIZE - 1))
        throw SnapshotError("所选格子无效");
}
// A missing or empty selection clears the selection.
void apply_selected_cell(GameTilora& game, const Json* v) REQUIRES(game.guard) {
    if (v && !is_empty_value(*v))
        game.selected_cell = Cell{(*v)[0].get<int>(), (*v)[1].get<int>()};
    else
        game.selected_cell.reset();
}

void put_board(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["board"] = board_json(game.board); }
void check_board(const Json& v) {
    if (!v.is_array() || v.size() != GRID_SIZE) throw SnapshotError("棋盘形状无效");
    for (const auto& row : v) {
        if (!row.is_array() || row.size() != GRID_SIZE) throw SnapshotError("棋盘形状无效");
        for (const auto& cell : row)
            if (!is_integer_in(cell, 0, MAX_WIRE_INTEGER)) throw SnapshotError("棋盘数值无效");
    }
}
// Indexes with no bounds tests, relying on check_board having found exactly GRID_SIZE rows of
// GRID_SIZE cells.
void apply_board(GameTilora& game, const Json* v) REQUIRES(game.guard) {
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c) game.board[r][c] = (*v)[r][c].get<long long>();
}

void put_mode(Json& state, const GameTilora& game) REQUIRES(game.guard) { state["mode"] = play_mode_text(game.mode); }
void check_mode(const Json& v) {
    if (!(v.is_string() && play_mode_of(v.get_ref<const std::string&>()))) throw SnapshotError("模式无效");
}
void apply_mode(GameTilora& game, const Json* v) REQUIRES(game.guard) {
    // The dereference holds because check_mode accepts only texts for which play_mode_of finds a
    // mode.
    game.mode = *play_mode_of(v->get_ref<const std::string&>());
}

// The state's one schema, in the order a client writes the members and every side checks
// them; a host writes the screen just before the mode, as peers have always sent it.
constexpr StateMember STATE[] = {
    {"state", put_screen, check_screen, apply_screen},
    {"players", put_players, check_players, apply_players},
    {"score", put_score, check_score, apply_score},
    {"turn", put_turn, check_turn, apply_turn},
    {"message", put_message, check_message, apply_message},
    {"selected_cell", put_selected_cell, check_selected_cell, apply_selected_cell, true},
    {"board", put_board, check_board, apply_board},
    {"mode", put_mode, check_mode, apply_mode},
};
// Both references pick their row by position, so the screen must stay first in STATE and the mode
// last, or host_state writes them in the wrong place.
constexpr const StateMember& SCREEN_MEMBER = STATE[0];
constexpr const StateMember& MODE_MEMBER = STATE[std::size(STATE) - 1];

// `name` must already be known to be a string. The nickname rule's own error is rethrown as a
// SnapshotError, with `where` in front to tell a bad roster name from a bad seat name.
void check_listed_name(const Json& name, const char* where) {
    try {
        check_nickname(name.get_ref<const std::string&>());
    } catch (const PacketError& fault) {
        throw SnapshotError(where + std::string(fault.what()));
    }
}

}  // namespace

Json client_state(const GameTilora& game) {
    Json state = Json::object();
    for (const StateMember& m : STATE) m.put(state, game);
    return state;
}

// Moves the screen from first place to just before the mode: type, players, score, turn, message,
// selected_cell, board, state, mode. Rows are recognised by address, which works because the loop
// and both references refer to the same array.
Json host_state(const GameTilora& game) {
    Json state{{"type", message_type::CONTENT}};
    for (const StateMember& m : STATE) {
        if (&m == &SCREEN_MEMBER) continue;
        if (&m == &MODE_MEMBER) SCREEN_MEMBER.put(state, game);
        m.put(state, game);
    }
    return state;
}

// Reads the same table, so a row added to STATE is recognised here at once. "type" is not a row
// and gives false.
bool is_state_member(std::string_view key) {
    for (const StateMember& m : STATE)
        if (key == m.key) return true;
    return false;
}

void check_players(const Json& players) {
    if (!players.is_object()) throw SnapshotError(texts::TABLE_NOT_OBJECT);
    for (const auto& [key, value] : players.items()) {
        if (key == ROSTER_KEY) {
            if (!value.is_array()) throw SnapshotError(texts::ROSTER_NOT_LIST);
            // Tested before the names are walked, so a list of 65 is refused without checking one
            // of them.
            if (value.size() > MAX_ROSTER)
                throw SnapshotError(texts::ROSTER_TOO_LONG_PREFIX + std::to_string(MAX_ROSTER) + texts::HEAD_COUNT_SUFFIX);
            for (const auto& name : value) {
                if (!name.is_string()) throw SnapshotError(texts::ROSTER_NOT_TEXT);
                check_listed_name(name, texts::ROSTER_NAME_PREFIX);
            }
        } else if (key == SEAT1_KEY || key == SEAT2_KEY) {
            // A null seat is accepted and has no name to check.
            if (!value.is_string() && !value.is_null()) throw SnapshotError(texts::SEAT_NOT_TEXT);
            if (value.is_string()) check_listed_name(value, texts::SEAT_NAME_PREFIX);
        }
    }
}

// Goes through all members before anything is applied, so a fault in the last one cannot leave the
// record half updated.
void check_snapshot(const Json& payload) {
    if (!payload.is_object()) throw SnapshotError("状态不是对象");
    for (const StateMember& m : STATE)
        if (const Json* v = member(payload, m.key)) m.check(*v);
}

// Writes straight into the record with no rollback. An absent member is skipped, except
// selected_cell, whose applier then gets a null pointer and clears the selection.
void apply_snapshot(GameTilora& game, const Json& payload) {
    for (const StateMember& m : STATE)
        if (const Json* v = member(payload, m.key); v || m.applies_when_absent) m.apply(game, v);
}

std::string unix_seconds_text() {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Under the default rounding mode a tie goes to the even second: 10.5 gives "10" and 11.5
    // gives "12". The cast to an integer keeps to_string from adding six decimals.
    return std::to_string(static_cast<long long>(std::nearbyint(now)));
}
