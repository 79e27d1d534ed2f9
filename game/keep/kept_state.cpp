// The kept file's format and its checks.
#include "keep/kept_state.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

#include "base/utf8.h"
#include "wire/nickname.h"

namespace {

using json = nlohmann::json;

// Turns a KeptState into text and back. Encoding checks no ranges, so its caller must supply
// values that decoding accepts. Decoding works from the outside in: magic, version, checksum, JSON
// syntax, then each value. The value helpers throw Fault at the first bad one and decode_kept
// turns it into its fault text, so a caller gets a complete state or a reason, not a partly filled
// state.
constexpr std::string_view MAGIC = "tilora-kept ";
// Longer than any host name with a port; the box itself has no bound.
constexpr std::size_t MAX_ADDRESS_BYTES = 300;
// Far above any score a 4 × 4 board reaches, far below overflow.
constexpr long long MAX_SCORE = 1LL << 40;

json game_json(const KeptGame& game) {
    json board = json::array();
    for (const auto& row : game.board) board.push_back(json(row));
    json out{{"board", std::move(board)}, {"score", game.score}, {"turn", game.player_turn}};
    // Two plain integers in braces become a JSON array, such as [1,3] for row 1, column 3. With no
    // selection the key is left out, which game_from reads as none.
    if (game.selected_cell) out["selected"] = {game.selected_cell->first, game.selected_cell->second};
    return out;
}

// Not derived from std::exception, so the catch in decode_kept takes these alone and lets other
// exceptions through.
struct Fault {
    std::string what;
};

// The result refers into `object`, which must outlive it.
const json& member(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw Fault{std::string("缺少 ") + name};
    return *it;
}

long long integer(const json& value, const char* name, long long low, long long high) {
    // A number written as 4.0 is a float to the JSON library and is refused too.
    if (!value.is_number_integer()) throw Fault{std::string(name) + " 不是整数"};
    const long long v = value.get<long long>();
    // Compared as unsigned because a value above the signed range would wrap: 18446744073709551615
    // reads as -1 in v. The cast needs `high` to be non-negative.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(high))
        throw Fault{std::string(name) + " 超出范围"};
    if (v < low || v > high) throw Fault{std::string(name) + " 超出范围"};
    return v;
}

// Zero is an empty cell. A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5
// is 4. The lower bound keeps out 1, which would pass the bit test.
bool is_tile(long long v) { return v == 0 || (v >= 2 && v <= KEPT_MAX_TILE && (v & (v - 1)) == 0); }

KeptGame game_from(const json& value, bool dual) {
    if (!value.is_object()) throw Fault{"对局不是对象"};
    KeptGame game;
    const json& board = member(value, "board");
    // Sizes are checked before indexing, since operator[] on a const json array does no bounds
    // check.
    if (!board.is_array() || board.size() != 4) throw Fault{"棋盘不是 4 行"};
    for (int r = 0; r < 4; ++r) {
        if (!board[r].is_array() || board[r].size() != 4) throw Fault{"棋盘不是 4 列"};
        for (int c = 0; c < 4; ++c) {
            const long long v = integer(board[r][c], "格子", 0, KEPT_MAX_TILE);
            if (!is_tile(v)) throw Fault{"格子的值 " + std::to_string(v) + " 不可能出现"};
            game.board[r][c] = v;
        }
    }
    game.score = integer(member(value, "score"), "score", 0, MAX_SCORE);
    game.player_turn = static_cast<int>(integer(member(value, "turn"), "turn", 1, dual ? 2 : 1));
    if (const auto it = value.find("selected"); it != value.end()) {
        if (game.player_turn != 2) throw Fault{"玩家1的回合不能有选中的格子"};
        if (!it->is_array() || it->size() != 2) throw Fault{"selected 不是一对坐标"};
        const int row = static_cast<int>(integer((*it)[0], "selected", 0, 3));
        const int col = static_cast<int>(integer((*it)[1], "selected", 0, 3));
        // Needs the board already filled in above.
        if (game.board[row][col] != 0) throw Fault{"选中的格子不是空的"};
        game.selected_cell = std::pair{row, col};
    }
    return game;
}

// A missing key gives an empty string, unlike member(), which faults.
std::string text(const json& object, const char* name, std::size_t max_code_points) {
    const auto it = object.find(name);
    if (it == object.end()) return {};
    if (!it->is_string()) throw Fault{std::string(name) + " 不是文本"};
    std::string value = it->get<std::string>();
    if (code_points(value) > max_code_points || has_control_character(value)) throw Fault{std::string(name) + " 不合规"};
    return value;
}

}  // namespace

unsigned crc32_of(std::string_view bytes) {
    static const auto table = [] {
        std::array<unsigned, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n;
            // One step per bit, lowest first, with the polynomial in its bit-reversed form to
            // match the right shift.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    unsigned crc = 0xFFFFFFFFu;
    for (const char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    // For empty input the two inversions cancel and the result is 0.
    return crc ^ 0xFFFFFFFFu;
}

std::string encode_kept(const KeptState& state) {
    json body{{"best", state.best}, {"nickname", state.nickname}, {"address", state.address}};
    if (state.single) body["single"] = game_json(*state.single);
    if (state.dual) body["dual"] = game_json(*state.dual);
    if (state.window_size) body["window"] = {state.window_size->x, state.window_size->y};
    // Without an indent the JSON is a single line, and newlines inside strings are escaped. Throws
    // if a string is not valid UTF-8.
    const std::string text = body.dump();
    char header[64];
    std::snprintf(header, sizeof header, "%.*s%d %08x\n", static_cast<int>(MAGIC.size()), MAGIC.data(),
                  KEPT_FORMAT_VERSION, crc32_of(text));
    // The final newline lies outside the checksum; decode_kept removes it before computing its
    // own.
    return header + text + "\n";
}

DecodedKept decode_kept(std::string_view bytes) {
    if (bytes.empty()) return {std::nullopt, "文件是空的"};
    if (bytes.substr(0, MAGIC.size()) != MAGIC) return {std::nullopt, "不是本游戏的存档"};
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return {std::nullopt, "文件不完整"};
    // The magic has no newline, so line_end is at least its 12 bytes and the subtraction cannot
    // wrap.
    const std::string_view header = bytes.substr(MAGIC.size(), line_end - MAGIC.size());
    int version = 0;
    const auto [after_version, version_error] = std::from_chars(header.data(), header.data() + header.size(), version);
    if (version_error != std::errc() || version < 1) return {std::nullopt, "版本号无效"};
    // Tested before the checksum, so a newer file is named as such even if the rest of it is laid
    // out differently.
    if (version > KEPT_FORMAT_VERSION)
        return {std::nullopt, "存档来自更新的版本 (" + std::to_string(version) + ")"};
    const char* const header_end = header.data() + header.size();
    if (after_version == header_end || *after_version != ' ') return {std::nullopt, "校验和缺失"};
    std::string_view body = bytes.substr(line_end + 1);
    // A missing last newline shows a file that was cut short.
    if (body.empty() || body.back() != '\n') return {std::nullopt, "文件不完整"};
    body.remove_suffix(1);
    // Exactly as written: eight lower-case hex digits.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_of(body));
    if (std::string_view(after_version + 1, header_end) != crc) return {std::nullopt, "校验和不符"};

    // With exceptions off, a syntax error yields a discarded value.
    const json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {std::nullopt, "内容不是 JSON 对象"};
    try {
        KeptState state;
        state.best = integer(member(value, "best"), "best", 0, MAX_SCORE);
        state.nickname = text(value, "nickname", MAX_NICKNAME_CHARS);
        state.address = text(value, "address", MAX_ADDRESS_BYTES);
        // text() counts code points, so 300 three-byte characters pass it at 900 bytes; this
        // bounds the bytes.
        if (state.address.size() > MAX_ADDRESS_BYTES) throw Fault{"address 过长"};
        if (const auto it = value.find("single"); it != value.end()) state.single = game_from(*it, false);
        if (const auto it = value.find("dual"); it != value.end()) state.dual = game_from(*it, true);
        // A kept best of 300 beside a single game at 500 becomes 500. The dual game's score does
        // not count.
        if (state.single && state.single->score > state.best) state.best = state.single->score;
        if (const auto it = value.find("window"); it != value.end()) {
            if (!it->is_array() || it->size() != 2) throw Fault{"window 不是宽和高"};
            state.window_size = Point{static_cast<int>(integer((*it)[0], "window", KEPT_MIN_WINDOW.x, KEPT_MAX_WINDOW_SIDE)),
                                      static_cast<int>(integer((*it)[1], "window", KEPT_MIN_WINDOW.y, KEPT_MAX_WINDOW_SIDE))};
        }
        return {std::move(state), {}};
    } catch (const Fault& fault) {
        return {std::nullopt, fault.what};
    }
}
