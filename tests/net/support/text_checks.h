#pragma once
// Small text checks for names and room strings (std::regex trips false warnings under ASan).
#include <algorithm>
#include <string_view>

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
