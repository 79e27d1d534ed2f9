/*
 * Builds the set of code points on the first call, from printable ASCII and each table text
 * decoded from UTF-8, and returns the same string from then on.
 */
#include "base/screen_texts.h"

#include <algorithm>
#include <string_view>

namespace {

#define TILORA_SCREEN_TEXT(name, text) text,
constexpr const char* ALL_TEXTS[] = {TILORA_SCREEN_TEXTS(TILORA_SCREEN_TEXT)};
#undef TILORA_SCREEN_TEXT

void append_utf8(std::u32string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // Keeps the lead byte's payload bits: "分" is E5 88 86, so the mask is 0x0F and the result
        // 0x5206.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
}

}  // namespace

const std::u32string& screen_texts_code_points() {
    static const std::u32string code_points = [] {
        std::u32string all;
        for (char32_t c = 0x20; c < 0x7F; ++c) all.push_back(c);
        for (const char* text : ALL_TEXTS) append_utf8(all, text);
        // `unique` drops only neighbouring duplicates, so sorting comes first.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return code_points;
}
