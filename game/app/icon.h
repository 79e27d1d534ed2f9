#pragma once
// The game's icon: a board plate holding a 2 × 2 of tiles, in the palette's colours.
// One description gives the window icon, the PNG files and the scalable SVG.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paint/palette.h"

// A rounded rectangle on the icon's canvas of ICON_UNITS × ICON_UNITS.
struct IconShape {
    int x, y, width, height, radius;
    Color color;
};

inline constexpr int ICON_UNITS = 256;

// The shapes in painting order: the plate first, then the tiles.
std::span<const IconShape> icon_shapes();

// The icon at size × size pixels, rows top-down, 4 bytes R, G, B, A per pixel (straight
// alpha), edges antialiased; transparent outside the plate.
std::vector<std::uint8_t> render_icon(int size);

// The same shapes as an SVG document.
std::string icon_svg();

// A PNG file of an RGBA image as render_icon lays it out.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba);
