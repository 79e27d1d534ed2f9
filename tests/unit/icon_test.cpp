// The icon as the window and the PNG files get it, and as the SVG describes it.
#include "app/icon.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ')';
}

Rgba opaque(Color c) { return {c.r, c.g, c.b, 255}; }

Rgba at(const std::vector<std::uint8_t>& rgba, int size, int x, int y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(Icon, TilesInTheirPaletteColoursOnThePlateAtEverySize) {
    for (int size : {32, 48, 64, 128, 256}) {
        const auto icon = render_icon(size);
        ASSERT_EQ(icon.size(), static_cast<std::size_t>(size) * size * 4);
        // Positions in 256ths: tile centres at 72 and 184, the gap cross through 128.
        auto px = [&](int units) { return units * size / ICON_UNITS; };
        EXPECT_EQ(at(icon, size, px(72), px(72)), opaque(tile_fill_color(2))) << size;
        EXPECT_EQ(at(icon, size, px(184), px(72)), opaque(tile_fill_color(8))) << size;
        EXPECT_EQ(at(icon, size, px(72), px(184)), opaque(tile_fill_color(64))) << size;
        EXPECT_EQ(at(icon, size, px(184), px(184)), opaque(tile_fill_color(2048))) << size;
        EXPECT_EQ(at(icon, size, px(128), px(128)), opaque(GRID_COLOR)) << size;
        // Round corners: the corners of the square stay transparent.
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
            EXPECT_EQ(at(icon, size, x, y).a, 0) << size << " at " << x << ", " << y;
    }
}

TEST(Icon, EdgesAreBlendedNotJagged) {
    // At 48 pixels the plate's left edge runs through the middle of column 1.
    const auto icon = render_icon(48);
    const Rgba edge = at(icon, 48, 1, 24);
    EXPECT_GT(edge.a, 64) << edge;
    EXPECT_LT(edge.a, 192) << edge;
    EXPECT_EQ((Rgba{edge.r, edge.g, edge.b, 255}), opaque(GRID_COLOR)) << "colour of a half-covered plate pixel";
}

TEST(Icon, SvgDrawsTheSameShapes) {
    const std::string svg = icon_svg();
    const std::regex rect(R"re(<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" rx="(\d+)" fill="#([0-9a-f]{6})"/>)re");
    std::vector<std::string> fills;
    for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) fills.push_back((*it)[6]);
    ASSERT_EQ(fills.size(), icon_shapes().size()) << svg;
    EXPECT_EQ(fills[0], "bbada0") << "the plate first, in the grid colour";
    EXPECT_EQ(fills[4], "edc22e") << "the 2048 tile last";
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);
}

}  // namespace
