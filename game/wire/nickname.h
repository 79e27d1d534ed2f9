#pragma once
// The one rule for a player's name, wherever a name comes from: typed, joined or listed.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "wire/packet.h"

inline constexpr std::size_t MAX_NICKNAME_CHARS = 32;  // code points

// Throws PacketError saying why when `name` cannot be a player's name. `name` is UTF-8, as
// every text from the wire is after the packet reader's check.
void check_nickname(std::string_view name);
