// The kept file's format and its checks.
#include "store/kept_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "base/utf8.h"
#include "wire/nickname.h"

namespace {

using json = nlohmann::json;

// The trailing space belongs to the magic, so the version's digits start right after it: a whole
// header reads "tilora-kept 1 " plus eight hex digits.
constexpr std::string_view MAGIC = "tilora-kept ";
// Far above any score a 4 × 4 board reaches, far below overflow.
constexpr long long MAX_SCORE = 1LL << 40;

// Thrown by the checks below and caught in one_member. It does not derive from std::exception, so
// a check run outside one_member would slip past the catch in Keeper::writer_loop.
struct Fault {
    std::string what;
};

// The rules a member's value meets, the same for the reader and the writer.

bool is_tile(long long v) { return v == 0 || (v >= 2 && v <= KEPT_MAX_TILE && (v & (v - 1)) == 0); }

// Both ends are allowed values.
void check_range(long long value, const char* name, long long low, long long high) {
    if (value < low || value > high) throw Fault{std::string(name) + " 超出范围"};
}

// Holds the rules that span several members, so game_from runs it once the whole game is read, and
// keepable runs it before a write. With `dual` false the turn can only be 1, which also rules out
// a selected cell.
void check_game(const KeptGame& game, bool dual) {
    int tiles = 0;
    for (const auto& row : game.board)
        for (const long long v : row) {
            // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, 6 & 5
            // is 4 and is refused. 1 is refused by the lower bound of 2.
            if (!is_tile(v)) throw Fault{"格子的值 " + std::to_string(v) + " 不可能出现"};
            tiles += v != 0;
        }
    check_range(game.score, "score", 0, MAX_SCORE);
    check_range(game.player_turn, "turn", 1, dual ? 2 : 1);
    if (game.selected_cell) {
        if (game.player_turn != 2) throw Fault{"玩家1的回合不能有选中的格子"};
        const auto [row, col] = *game.selected_cell;
        // Both coordinates must be checked before they index the board two lines down.
        check_range(row, "selected", 0, 3);
        check_range(col, "selected", 0, 3);
        if (game.board[row][col] != 0) throw Fault{"选中的格子不是空的"};
    }
    // Every turn ends with two tiles at least: a game starts with two, a slide leaves one
    // at least and a new tile follows; only player 2's turn waits for its tile.
    if (tiles < (game.player_turn == 2 ? 1 : 2))
        throw Fault{"棋盘上只有 " + std::to_string(tiles) + " 个方块，规则走不到"};
}

void check_text(std::string_view value, const char* name, std::size_t max_code_points, std::size_t max_bytes) {
    // Validity comes first, so code points are counted only in well-formed UTF-8.
    if (!is_valid_utf8(value) || code_points(value) > max_code_points || value.size() > max_bytes ||
        has_control_character(value))
        throw Fault{std::string(name) + " 不合规"};
}

// A nickname is limited in code points and an address in bytes; SIZE_MAX switches the other limit
// off.
void check_nickname_text(std::string_view value) { check_text(value, "nickname", MAX_NICKNAME_CHARS, SIZE_MAX); }
void check_address_text(std::string_view value) { check_text(value, "address", SIZE_MAX, MAX_ADDRESS_BYTES); }

void check_window(Point size) {
    check_range(size.x, "window", KEPT_MIN_WINDOW.x, KEPT_MAX_WINDOW_SIDE);
    check_range(size.y, "window", KEPT_MIN_WINDOW.y, KEPT_MAX_WINDOW_SIDE);
}

// "selected" is written only when a cell is selected, because game_from takes its absence for none
// and refuses anything but a pair.
json game_json(const KeptGame& game) {
    json board = json::array();
    for (const auto& row : game.board) board.push_back(json(row));
    json out{{"board", std::move(board)}, {"score", game.score}, {"turn", game.player_turn}};
    if (game.selected_cell) out["selected"] = {game.selected_cell->first, game.selected_cell->second};
    return out;
}

// The reader's side: a value of the right kind, then the rules above.

const json& member(const json& object, const char* name) {
    // For members that must be there. Optional ones are looked up with find by their readers,
    // where absence is no fault.
    const auto it = object.find(name);
    if (it == object.end()) throw Fault{std::string("缺少 ") + name};
    return *it;
}

long long integer(const json& value, const char* name, long long low, long long high) {
    // A number written with a fraction, such as 3.0, is parsed as floating point and refused here.
    if (!value.is_number_integer()) throw Fault{std::string(name) + " 不是整数"};
    // Compared while still unsigned: 18446744073709551615 would turn into -1 in the conversion
    // below. The cast of `high` needs it to be non-negative, as it is for every caller here.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(high))
        throw Fault{std::string(name) + " 超出范围"};
    const long long v = value.get<long long>();
    check_range(v, name, low, high);
    return v;
}

KeptGame game_from(const json& value, bool dual) {
    if (!value.is_object()) throw Fault{"对局不是对象"};
    KeptGame game;
    const json& board = member(value, "board");
    // The sizes are settled before the loops index rows and cells.
    if (!board.is_array() || board.size() != 4) throw Fault{"棋盘不是 4 行"};
    for (int r = 0; r < 4; ++r) {
        if (!board[r].is_array() || board[r].size() != 4) throw Fault{"棋盘不是 4 列"};
        // Only the range is checked here, so a 3 gets through; check_game refuses it afterwards.
        for (int c = 0; c < 4; ++c) game.board[r][c] = integer(board[r][c], "格子", 0, KEPT_MAX_TILE);
    }
    game.score = integer(member(value, "score"), "score", 0, MAX_SCORE);
    // Read before "selected", whose rule depends on whose turn it is.
    game.player_turn = static_cast<int>(integer(member(value, "turn"), "turn", 1, dual ? 2 : 1));
    if (const auto it = value.find("selected"); it != value.end()) {
        if (game.player_turn != 2) throw Fault{"玩家1的回合不能有选中的格子"};
        if (!it->is_array() || it->size() != 2) throw Fault{"selected 不是一对坐标"};
        game.selected_cell = std::pair{static_cast<int>(integer((*it)[0], "selected", 0, 3)),
                                       static_cast<int>(integer((*it)[1], "selected", 0, 3))};
    }
    check_game(game, dual);
    return game;
}

std::string text_from(const json& object, const char* name, void (*check)(std::string_view)) {
    const auto it = object.find(name);
    // A missing text reads as empty and is no fault, unlike a missing "best".
    if (it == object.end()) return {};
    if (!it->is_string()) throw Fault{std::string(name) + " 不是文本"};
    std::string value = it->get<std::string>();
    // Throws before the value is returned, so a refused text never reaches the caller's state.
    check(value);
    return value;
}

Point window_from(const json& value) {
    if (!value.is_array() || value.size() != 2) throw Fault{"window 不是宽和高"};
    // The bounds, at most 16384, hold before the casts, so narrowing to int loses nothing.
    const Point size{static_cast<int>(integer(value[0], "window", KEPT_MIN_WINDOW.x, KEPT_MAX_WINDOW_SIDE)),
                     static_cast<int>(integer(value[1], "window", KEPT_MIN_WINDOW.y, KEPT_MAX_WINDOW_SIDE))};
    check_window(size);
    return size;
}

// Runs `step`; a fault it throws is added to *faults, and `drop` then clears the member.
template <class Step, class Drop>
void one_member(Step step, Drop drop, std::vector<std::string>* faults) {
    // Only a Fault is held back here; anything else, such as running out of memory, passes on to
    // the caller.
    try {
        step();
    } catch (const Fault& fault) {
        drop();
        if (faults) faults->push_back(fault.what);
    }
}

}  // namespace

// Gives a bit set of KeptMember: a new best score together with a changed single-player game gives
// 1 | 4 = 5. Keeper::submit queues nothing when the result is 0.
unsigned differing_members(const KeptState& a, const KeptState& b) {
    unsigned members = 0;
    if (a.best != b.best) members |= KEPT_BEST;
    if (a.nickname != b.nickname || a.address != b.address) members |= KEPT_ROOM;
    if (a.single != b.single) members |= KEPT_SINGLE;
    if (a.dual != b.dual) members |= KEPT_DUAL;
    if (a.window_size != b.window_size) members |= KEPT_WINDOW;
    return members;
}

void copy_members(KeptState& to, const KeptState& from, unsigned members) {
    // A plain copy, which can lower the best score. Keeper takes the maximum itself around its
    // calls.
    if (members & KEPT_BEST) to.best = from.best;
    if (members & KEPT_ROOM) {
        to.nickname = from.nickname;
        to.address = from.address;
    }
    if (members & KEPT_SINGLE) to.single = from.single;
    if (members & KEPT_DUAL) to.dual = from.dual;
    if (members & KEPT_WINDOW) to.window_size = from.window_size;
}

KeptState keepable(const KeptState& state, std::vector<std::string>* left_out) {
    KeptState out = state;
    if (out.best < 0 || out.best > MAX_SCORE) {
        // Clamped rather than dropped: -5 becomes 0, and a score above the limit becomes the
        // limit.
        out.best = std::clamp(out.best, 0LL, MAX_SCORE);
        if (left_out) left_out->push_back("best 超出范围");
    }
    one_member([&] { check_nickname_text(out.nickname); }, [&] { out.nickname.clear(); }, left_out);
    one_member([&] { check_address_text(out.address); }, [&] { out.address.clear(); }, left_out);
    // An absent game passes without a fault; a refused one is removed whole, never in part.
    one_member([&] { if (out.single) check_game(*out.single, false); }, [&] { out.single.reset(); }, left_out);
    one_member([&] { if (out.dual) check_game(*out.dual, true); }, [&] { out.dual.reset(); }, left_out);
    one_member([&] { if (out.window_size) check_window(*out.window_size); }, [&] { out.window_size.reset(); }, left_out);
    // As the reader has it: the best score is never below the kept game's score.
    if (out.single && out.single->score > out.best) out.best = out.single->score;
    return out;
}

unsigned crc32_of(std::string_view bytes) {
    // Built once, on the first call. The language makes that initialisation thread-safe, which
    // matters because the writer thread and a caller of load may both get here.
    static const auto table = [] {
        std::array<unsigned, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            // Each of the eight steps shifts one bit out and folds the polynomial in when that bit
            // was 1. For n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    unsigned crc = 0xFFFFFFFFu;
    for (const char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value for empty input, whose checksum is therefore
    // 0.
    return crc ^ 0xFFFFFFFFu;
}

std::string encode_kept(const KeptState& wanted, std::vector<std::string>* left_out) {
    const KeptState state = keepable(wanted, left_out);
    // These three are always written, even when empty or zero; decode_kept counts a missing "best"
    // as a fault.
    json body{{"best", state.best}, {"nickname", state.nickname}, {"address", state.address}};
    if (state.single) body["single"] = game_json(*state.single);
    if (state.dual) body["dual"] = game_json(*state.dual);
    if (state.window_size) body["window"] = {state.window_size->x, state.window_size->y};
    // The texts were checked above; were one not UTF-8 all the same, it is mended rather
    // than thrown over, on a thread where nobody could catch it.
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    char header[64];
    // MAGIC is a string_view, so its length is passed along instead of relying on a terminator.
    // The checksum is padded to eight digits, the form decode_kept compares with.
    std::snprintf(header, sizeof header, "%.*s%d %08x\n", static_cast<int>(MAGIC.size()), MAGIC.data(),
                  KEPT_FORMAT_VERSION, crc32_of(text));
    // The closing newline is outside the checksum; its absence tells the reader that the file was
    // cut short.
    return header + text + "\n";
}

DecodedKept decode_kept(std::string_view bytes) {
    if (bytes.empty()) return {std::nullopt, "文件是空的", {}};
    // substr stops at the end of the input, so a file shorter than the magic simply fails to
    // match.
    if (bytes.substr(0, MAGIC.size()) != MAGIC) return {std::nullopt, "不是本游戏的存档", {}};
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return {std::nullopt, "文件不完整", {}};
    const std::string_view header = bytes.substr(MAGIC.size(), line_end - MAGIC.size());
    int version = 0;
    const auto [after_version, version_error] = std::from_chars(header.data(), header.data() + header.size(), version);
    // A number too large for int is an error of from_chars and ends here too, as do 0 and negative
    // versions.
    if (version_error != std::errc() || version < 1) return {std::nullopt, "版本号无效", {}};
    // Tested before the checksum and the body, so a newer file is reported as newer whatever the
    // rest of it looks like.
    if (version > KEPT_FORMAT_VERSION)
        return {std::nullopt, "存档来自更新的版本 (" + std::to_string(version) + ")", {}};
    const char* const header_end = header.data() + header.size();
    // The end is tested first, since a header that stops after the version leaves no character to
    // look at.
    if (after_version == header_end || *after_version != ' ') return {std::nullopt, "校验和缺失", {}};
    std::string_view body = bytes.substr(line_end + 1);
    if (body.empty() || body.back() != '\n') return {std::nullopt, "文件不完整", {}};
    body.remove_suffix(1);
    // Exactly as written: eight lower-case hex digits.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_of(body));
    // Compared as text, so upper-case digits, missing digits or anything after the eighth are
    // refused.
    if (std::string_view(after_version + 1, header_end) != crc) return {std::nullopt, "校验和不符", {}};

    // With exceptions off, a syntax error comes back as a discarded value, tested next.
    const json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {std::nullopt, "内容不是 JSON 对象", {}};
    // From here on each member stands alone: one that fails is dropped and the rest kept.
    DecodedKept decoded{KeptState{}, {}, {}};
    KeptState& state = *decoded.state;
    std::vector<std::string>* dropped = &decoded.dropped;
    // Out of range or missing, the best score falls to 0 here, where keepable would clamp it; the
    // last step may raise it again.
    one_member([&] { state.best = integer(member(value, "best"), "best", 0, MAX_SCORE); }, [&] { state.best = 0; }, dropped);
    one_member([&] { state.nickname = text_from(value, "nickname", check_nickname_text); }, [&] { state.nickname.clear(); },
               dropped);
    one_member([&] { state.address = text_from(value, "address", check_address_text); }, [&] { state.address.clear(); },
               dropped);
    one_member(
        [&] {
            if (const auto it = value.find("single"); it != value.end()) state.single = game_from(*it, false);
        },
        [&] { state.single.reset(); }, dropped);
    one_member(
        [&] {
            if (const auto it = value.find("dual"); it != value.end()) state.dual = game_from(*it, true);
        },
        [&] { state.dual.reset(); }, dropped);
    one_member(
        [&] {
            // A file without "window" is accepted as it is and leaves the size unset.
            if (const auto it = value.find("window"); it != value.end()) state.window_size = window_from(*it);
        },
        [&] { state.window_size.reset(); }, dropped);
    // Has to follow the reading of both members. If "best" was dropped and the kept single-player
    // game stands at 512, the best score becomes 512; a two-player game does not count.
    if (state.single && state.single->score > state.best) state.best = state.single->score;
    return decoded;
}
