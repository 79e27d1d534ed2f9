/*
 * Maps a tile's number to its fill and digit colours through two constant tables. Both public
 * functions share one search and differ only in table and fallback, so a number without an entry
 * still gets a colour: 131072 is filled like an empty cell and has light digits.
 */
#include "paint/palette.h"

#include <array>
#include <utility>

namespace {

// TILE_COLORS: 0 and 2^1 .. 2^16.
constexpr std::array<std::pair<long long, Color>, 17> TILE_COLORS{{
    {0, {205, 193, 180}},
    {2, {238, 228, 218}},
    {4, {237, 224, 200}},
    {8, {242, 177, 121}},
    {16, {245, 149, 99}},
    {32, {246, 124, 95}},
    {64, {246, 94, 59}},
    {128, {237, 207, 114}},
    {256, {237, 204, 97}},
    {512, {237, 200, 80}},
    {1024, {237, 197, 63}},
    {2048, {237, 194, 46}},
    {4096, {209, 194, 107}},
    {8192, {209, 174, 120}},
    {16384, {189, 178, 232}},
    {32768, {129, 188, 246}},
    {65536, {97, 188, 246}},
}};

// TEXT_COLORS: only the two smallest tiles carry dark digits.
constexpr std::array<std::pair<long long, Color>, 2> TEXT_COLORS{{
    {2, TEXT_COLOR},
    {4, TEXT_COLOR},
}};

template <std::size_t N>
Color lookup(const std::array<std::pair<long long, Color>, N>& table, long long value, Color fallback) {
    // Keys are compared exactly, front to back, so their order is free and the first of two equal
    // keys would win.
    for (const auto& [key, color] : table)
        if (key == value) return color;
    return fallback;
}

}  // namespace

Color tile_fill_color(long long value) { return lookup(TILE_COLORS, value, EMPTY_CELL_COLOR); }
Color tile_text_color(long long value) { return lookup(TEXT_COLORS, value, TEXT_COLOR_LIGHT); }
