#include "net/snapshot.h"

#include <chrono>
#include <cmath>
#include <string>

#include "game_tilora.h"
#include "wire/nickname.h"

namespace {

// Beyond 2^53 integers are no longer exact in most JSON readers, and doubling or adding
// such values could overflow.
constexpr long long MAX_WIRE_INTEGER = 1LL << 53;

Json selected_cell_json(const std::optional<Cell>& cell) {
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

bool is_integer_in(const Json& v, long long low, long long high) {
    if (v.is_number_unsigned()) {
        // The reader gives every non-negative integer as unsigned: a turn of 2 arrives so.
        const unsigned long long n = v.get<unsigned long long>();
        return n <= static_cast<unsigned long long>(high) && (low <= 0 || n >= static_cast<unsigned long long>(low));
    }
    if (!v.is_number_integer()) return false;
    const long long n = v.get<long long>();
    return low <= n && n <= high;
}

const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

namespace {

// What both sides' states carry, in the order peers have always sent it.
void put_game(Json& state, const GameTilora& game) REQUIRES(game.guard) {
    state["players"] = game.players;
    state["score"] = game.score;
    state["turn"] = game.player_turn;
    state["message"] = game.message;
    state["selected_cell"] = selected_cell_json(game.selected_cell);
    state["board"] = board_json(game.board);
}

}  // namespace

Json client_state(const GameTilora& game) {
    Json state{{"state", static_cast<int>(game.game_state)}};
    put_game(state, game);
    state["mode"] = play_mode_text(game.mode);
    return state;
}

Json host_state(const GameTilora& game) {
    Json state{{"type", "content"}};
    put_game(state, game);
    state["state"] = static_cast<int>(game.game_state);
    state["mode"] = play_mode_text(game.mode);
    return state;
}

namespace {

void check_listed_name(const Json& name, const char* where) {
    try {
        check_nickname(name.get_ref<const std::string&>());
    } catch (const PacketError& fault) {
        throw SnapshotError(where + std::string(fault.what()));
    }
}

}  // namespace

void check_players(const Json& players) {
    if (!players.is_object()) throw SnapshotError("玩家表不是对象");
    for (const auto& [key, value] : players.items()) {
        if (key == "0") {
            if (!value.is_array()) throw SnapshotError("房间名单不是列表");
            if (value.size() > MAX_ROSTER) throw SnapshotError("房间名单超过" + std::to_string(MAX_ROSTER) + "人");
            for (const auto& name : value) {
                if (!name.is_string()) throw SnapshotError("房间名单含非文本");
                check_listed_name(name, "房间名单：");
            }
        } else if (key == "1" || key == "2") {
            if (!value.is_string() && !value.is_null()) throw SnapshotError("座位既非文本也非空");
            if (value.is_string()) check_listed_name(value, "座位：");
        }
    }
}

void check_snapshot(const Json& payload) {
    if (!payload.is_object()) throw SnapshotError("状态不是对象");
    if (const Json* v = member(payload, "state"); v && !(is_integer_in(*v, 0, 4) && screen_travels(v->get<long long>())))
        throw SnapshotError("状态值无效");
    if (const Json* v = member(payload, "players")) check_players(*v);
    if (const Json* v = member(payload, "score"); v && !is_integer_in(*v, 0, MAX_WIRE_INTEGER))
        throw SnapshotError("分数无效");
    if (const Json* v = member(payload, "turn"); v && !is_integer_in(*v, 1, 2)) throw SnapshotError("回合无效");
    if (const Json* v = member(payload, "message"); v && !v->is_string()) throw SnapshotError("提示不是文本");
    if (const Json* v = member(payload, "message");
        v && code_points(v->get_ref<const std::string&>()) > MAX_MESSAGE_CHARS)
        throw SnapshotError("提示超过" + std::to_string(MAX_MESSAGE_CHARS) + "个字符");
    if (const Json* v = member(payload, "selected_cell"); v && !is_empty_value(*v)) {
        if (!v->is_array() || v->size() != 2 || !is_integer_in((*v)[0], 0, GRID_SIZE - 1) ||
            !is_integer_in((*v)[1], 0, GRID_SIZE - 1))
            throw SnapshotError("所选格子无效");
    }
    if (const Json* v = member(payload, "board")) {
        if (!v->is_array() || v->size() != GRID_SIZE) throw SnapshotError("棋盘形状无效");
        for (const auto& row : *v) {
            if (!row.is_array() || row.size() != GRID_SIZE) throw SnapshotError("棋盘形状无效");
            for (const auto& cell : row)
                if (!is_integer_in(cell, 0, MAX_WIRE_INTEGER)) throw SnapshotError("棋盘数值无效");
        }
    }
    if (const Json* v = member(payload, "mode"); v && !(v->is_string() && play_mode_of(v->get_ref<const std::string&>())))
        throw SnapshotError("模式无效");
}

void apply_snapshot(GameTilora& game, const Json& payload) {
    if (const Json* v = member(payload, "board"))
        for (int r = 0; r < GRID_SIZE; ++r)
            for (int c = 0; c < GRID_SIZE; ++c) game.board[r][c] = (*v)[r][c].get<long long>();
    if (const Json* v = member(payload, "score")) game.score = v->get<long long>();
    if (const Json* v = member(payload, "turn")) game.player_turn = v->get<int>();
    if (const Json* v = member(payload, "message")) game.message = v->get<std::string>();
    if (const Json* v = member(payload, "selected_cell"); v && !is_empty_value(*v))
        game.selected_cell = Cell{(*v)[0].get<int>(), (*v)[1].get<int>()};
    else
        game.selected_cell.reset();
    if (const Json* v = member(payload, "state")) game.game_state = static_cast<Screen>(v->get<int>());
    if (const Json* v = member(payload, "players")) game.players = *v;
    if (const Json* v = member(payload, "mode")) game.mode = *play_mode_of(v->get_ref<const std::string&>());
}

std::string unix_seconds_text() {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::to_string(static_cast<long long>(std::nearbyint(now)));
}
