#pragma once
// The one rule for a player's name, wherever a name comes from: typed, joined or listed.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

inline constexpr std::size_t MAX_NICKNAME_CHARS = 32;  // code points

// Why `name` cannot be a player's name, or "" when it can. `name` is UTF-8, as every text
// from the wire is after the packet reader's check.
std::string nickname_fault(std::string_view name);
