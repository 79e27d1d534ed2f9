#pragma once
// State snapshots: built from the record, checked, and applied to it.
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "game_tilora.h"
#include "wire/packet.h"

// The longest status line a state may carry, in code points.
inline constexpr std::size_t MAX_MESSAGE_CHARS = 256;
// The most names a room list holds, the host's included.
inline constexpr std::size_t MAX_ROSTER = 64;

// A received value that must not reach the record: bytes the wire allows, a value it does
// not, so a kind of PacketError like the wire layer's own.
class SnapshotError : public PacketError {
public:
    using PacketError::PacketError;
};

// Members in the order each side writes them.
Json client_state(const GameTilora& game) REQUIRES(game.guard);
Json host_state(const GameTilora& game) REQUIRES(game.guard);  // starts with "type": "content"

// True for the members a state carries; the host passes on no others.
bool is_state_member(std::string_view key);

// Throws SnapshotError unless every member present has the shape its field needs.
void check_snapshot(const Json& payload);
// Throws SnapshotError unless `players` is a room table: ROSTER_KEY a list of at most MAX_ROSTER
// names, seats a name or null, every name one that the host would admit.
void check_players(const Json& players);

// Apply a checked snapshot; absent members leave their fields alone, and a missing or
// empty "selected_cell" clears the selection.
void apply_snapshot(GameTilora& game, const Json& payload) REQUIRES(game.guard);

// The room string: Unix seconds, rounded half to even.
std::string unix_seconds_text();
