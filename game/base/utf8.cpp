#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed sequence at the start of `p` (p < end), or, negated, the
// length of its ill-formed prefix: the bytes that could still have begun a character.
// The allowed range of the second byte by lead byte is what rules out overlong forms (C0,
// C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF) and code points past U+10FFFF (F4 90-, F5-).
long sequence_at(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) return 1;
    int continuation;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= continuation; ++k) {
        if (p + k >= end) return -k;
        const unsigned char byte = p[k];
        if (k == 1 ? (byte < low || byte > high) : (byte & 0xC0) != 0x80) return -k;
    }
    return continuation + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Plain ASCII eight bytes at a time: most texts are mostly ASCII.
        if (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, sizeof block);
            if ((block & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const long length = sequence_at(p, end);
        if (length < 0) return false;
        p += length;
    }
    return true;
}

std::string valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    while (p < end) {
        const long length = sequence_at(p, end);
        if (length > 0) {
            out.append(bytes.substr(static_cast<std::size_t>(p - begin), static_cast<std::size_t>(length)));
            p += length;
        } else {
            out.append("\xEF\xBF\xBD");
            p -= length;
        }
    }
    return out;
}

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
