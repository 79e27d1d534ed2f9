#pragma once
// Small text checks for names and room strings (std::regex trips false warnings under ASan).
#include <algorithm>
#include <string>
#include <string_view>

#include "base/screen_texts.h"
#include "base/utf8.h"

inline bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of a default nickname "玩家_NNNN", or -1 when `name` is not one.
inline int default_nickname_number(std::string_view name) {
    constexpr std::string_view prefix = "玩家_";
    if (!name.starts_with(prefix)) return -1;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() != 4 || !all_digits(digits)) return -1;
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

// The characters of `text` that the fonts are not chosen to hold: none for a text made of
// the table of screen texts and printable ASCII.
inline std::u32string uncovered_characters(std::string_view text) {
    const std::u32string& covered = screen_texts_code_points();
    std::u32string missing;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = next_code_point(text, i);
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t cp = next - i == 1 ? lead : lead & (0x3F >> (next - i - 1));
        for (std::size_t k = i + 1; k < next; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
        if (!std::binary_search(covered.begin(), covered.end(), cp)) missing.push_back(cp);
        i = next;
    }
    return missing;
}
