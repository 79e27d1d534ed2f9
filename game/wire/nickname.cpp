#include "wire/nickname.h"

#include "base/utf8.h"
#include "base/screen_texts.h"

namespace {

// The code point that starts at `i` and its length in bytes. A byte that starts no
// well-formed sequence stands for itself, as a code point no name rule knows.
struct Unit {
    char32_t code = 0;
    std::size_t size = 1;
};

Unit unit_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t size = 0;
    char32_t code = 0;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        size = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4;
        code = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (i + size > text.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < size; ++k) {
        if (!is_continuation_byte(text[i + k])) return {0xFFFD, 1};
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    return {code, size};
}

// Unicode's white space but U+0085, a control character that is refused as one.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool shows_nothing(char32_t c) {
    return c == 0x00AD || c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F || (c >= 0x2060 && c <= 0x2064) ||
           c == 0xFEFF;
}

// `text` cut at both ends past every code point for which `cut` holds.
template <class Cut>
std::string_view cut_ends(std::string_view text, Cut cut) {
    std::size_t first = 0;
    while (first < text.size()) {
        const Unit unit = unit_at(text, first);
        if (!cut(unit.code)) break;
        first += unit.size;
    }
    std::size_t end = first;  // just past the last code point kept
    for (std::size_t i = first; i < text.size();) {
        const Unit unit = unit_at(text, i);
        i += unit.size;
        if (!cut(unit.code)) end = i;
    }
    return text.substr(first, end - first);
}

}  // namespace

void check_nickname(std::string_view name) {
    if (nickname_key(name).empty()) throw PacketError(texts::NICKNAME_MISSING);
    if (code_points(name) > MAX_NICKNAME_CHARS)
        throw PacketError(texts::NICKNAME_TOO_LONG_PREFIX + std::to_string(MAX_NICKNAME_CHARS) + texts::CHARACTERS_SUFFIX);
    if (has_control_character(name)) throw PacketError(texts::NICKNAME_CONTROL);
}

std::string nickname_key(std::string_view name) {
    std::string seen;
    seen.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const Unit unit = unit_at(name, i);
        if (!shows_nothing(unit.code)) seen.append(name.substr(i, unit.size));
        i += unit.size;
    }
    return std::string(cut_ends(seen, is_white_space));
}

std::string trimmed_nickname(std::string_view text) {
    return std::string(cut_ends(text, [](char32_t c) { return is_white_space(c) || shows_nothing(c); }));
}
