#pragma once
// UTF-8 texts counted and checked by code point, and typed texts trimmed.
#include <cstddef>
#include <string>
#include <string_view>

// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view text);
// True for C0 controls, DEL and C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view text);
// `text` without white space at either end.
std::string trimmed(std::string_view text);
// `text` up to its first line break (CR or LF).
std::string_view first_line(std::string_view text);
