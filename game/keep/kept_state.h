#pragma once
// What the game keeps for its user between runs, and its file format: one header line
// with the format version and a CRC-32 of the body, then the body as JSON. A file is
// checked in full when read, as anything from the wire is.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

std::string encode_kept(const KeptState& state);

struct DecodedKept {
    std::optional<KeptState> state;
    std::string fault;  // why there is no state
};
DecodedKept decode_kept(std::string_view bytes);

// CRC-32 (IEEE, as zlib computes it).
unsigned crc32_of(std::string_view bytes);
