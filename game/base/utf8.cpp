#include "base/utf8.h"

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if (!is_continuation_byte(c)) ++count;
    return count;
}

std::size_t next_code_point(std::string_view text, std::size_t i) {
    std::size_t end = i + 1;
    while (end < text.size() && is_continuation_byte(text[end])) ++end;
    return end;
}

std::string_view first_code_points(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation_byte(text[i]) && seen++ == limit) return text.substr(0, i);
    }
    return text;
}

void drop_last_code_point(std::string& text) {
    while (!text.empty()) {
        const char byte = text.back();
        text.pop_back();
        if (!is_continuation_byte(byte)) break;
    }
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080 to U+009F are encoded C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }
