#pragma once
// UTF-8 texts counted and checked by code point.
#include <cstddef>
#include <string_view>

// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view text);
// True for C0 controls, DEL and C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view text);
