#pragma once
// What the game keeps for its user between runs, and its file format: one header line
// with the format version and a CRC-32 of the body, then the body as JSON. A file is
// checked in full when read, as anything from the wire is, and every state by the same
// rules before it is written: the writer never writes what the reader would refuse.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"

// A game on one machine, in progress. The prompt is not kept: on one machine it follows
// from the mode, the turn and the selection.
struct KeptGame {
    std::array<std::array<long long, 4>, 4> board{};
    long long score = 0;
    int player_turn = 1;
    std::optional<std::pair<int, int>> selected_cell;
    friend bool operator==(const KeptGame&, const KeptGame&) = default;
};

struct KeptState {
    std::optional<KeptGame> single;  // single-player game in progress
    std::optional<KeptGame> dual;    // local two-player game in progress
    long long best = 0;              // best single-player score
    std::string nickname;            // of the last successful join or created room
    std::string address;
    // The window's client size in pixels as the player last left it, outside fullscreen
    // and maximised states; none: the game chooses. Readers before it ignore it.
    std::optional<Point> window_size = std::nullopt;
    friend bool operator==(const KeptState&, const KeptState&) = default;
};

inline constexpr int KEPT_FORMAT_VERSION = 1;
// The address box holds no more, and the reader takes up to this: a host name of 253
// bytes with a port fits.
inline constexpr std::size_t MAX_ADDRESS_BYTES = 260;
// The largest tile a 4 × 4 board can hold.
inline constexpr long long KEPT_MAX_TILE = 1LL << 17;
// A kept window size: no smaller than the window can be made (the layout at its lowest
// scale), no side larger than any display.
inline constexpr Point KEPT_MIN_WINDOW{150, 193};
inline constexpr int KEPT_MAX_WINDOW_SIDE = 16384;
constexpr bool is_keepable_window_size(Point size) {
    return size.x >= KEPT_MIN_WINDOW.x && size.y >= KEPT_MIN_WINDOW.y && size.x <= KEPT_MAX_WINDOW_SIDE &&
           size.y <= KEPT_MAX_WINDOW_SIDE;
}

// The members of a kept state, as a write carries them and a merge takes them: the
// nickname and the address go together.
enum KeptMember : unsigned {
    KEPT_BEST = 1,
    KEPT_ROOM = 2,
    KEPT_SINGLE = 4,
    KEPT_DUAL = 8,
    KEPT_WINDOW = 16,
};
inline constexpr unsigned KEPT_ALL = KEPT_BEST | KEPT_ROOM | KEPT_SINGLE | KEPT_DUAL | KEPT_WINDOW;
// The members in which `a` and `b` differ.
unsigned differing_members(const KeptState& a, const KeptState& b);
// `to` with `from`'s values of `members`.
void copy_members(KeptState& to, const KeptState& from, unsigned members);

// `state` as the reader would read it back: each member its rules refuse left out (a
// text made empty, a game or a size none, the best score kept within its range), each
// such member's reason added to *left_out.
KeptState keepable(const KeptState& state, std::vector<std::string>* left_out = nullptr);

// The file for keepable(state). Never throws but for memory.
std::string encode_kept(const KeptState& state, std::vector<std::string>* left_out = nullptr);

struct DecodedKept {
    std::optional<KeptState> state;
    std::string fault;                 // why there is no state: the file as a whole cannot be used
    std::vector<std::string> dropped;  // why a member of the state was dropped, one per member
};
// A header, checksum or JSON that fails leaves no state; a member that fails its checks is
// dropped alone and the rest is kept.
DecodedKept decode_kept(std::string_view bytes);

// CRC-32 (IEEE, as zlib computes it).
unsigned crc32_of(std::string_view bytes);
