#pragma once
// UTF-8 texts counted and checked by code point, and typed texts trimmed. Text from outside
// (typed, pasted, composed, read from a kept file or the wire) passes is_valid_utf8 or
// valid_utf8 where it enters; everything else here assumes valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// `bytes` with each ill-formed sequence (its longest prefix that could start a character)
// replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// True for the bytes that continue a code point (10xxxxxx).
constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// Code points of a UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view text);
// The index just past the code point that starts at `i` (i < text.size()).
std::size_t next_code_point(std::string_view text, std::size_t i);
// The first `limit` code points of a UTF-8 text.
std::string_view first_code_points(std::string_view text, std::size_t limit);
// Drops the last code point, continuation bytes included.
void drop_last_code_point(std::string& text);
// True for C0 controls, DEL and C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view text);
// `text` without white space at either end.
std::string trimmed(std::string_view text);
// `text` up to its first line break (CR or LF).
std::string_view first_line(std::string_view text);
