#pragma once
// The one rule for a player's name, wherever a name comes from: typed, joined or listed.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t MAX_NICKNAME_CHARS = 32;  // code points

// Why `name` cannot be a player's name, or "" when it can. `name` is UTF-8, as every text
// from the wire is after the packet reader's check.
std::string nickname_fault(std::string_view name);

// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view text);
// True for C0 controls, DEL and C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view text);
