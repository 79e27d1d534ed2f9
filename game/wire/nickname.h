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

// What two names are compared by: the name as a player sees it, without the characters
// that show nothing (soft hyphen, zero-width space and non-joiner, direction marks, word
// joiner and the invisible operators, byte-order mark) anywhere, and without white space,
// the ideographic space included, at either end. The zero-width joiner stays: it joins
// visible emoji. Names whose keys are equal are one name; a name whose key is empty is none.
std::string nickname_key(std::string_view name);
// `text` without white space or the characters that show nothing at either end: a typed
// name as it is used.
std::string trimmed_nickname(std::string_view text);
