#include "app/icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Four tiles of rising value on the board: light, orange, red and gold stay apart at any size.
constexpr int PLATE_MARGIN = 8;
constexpr int GAP = 16;
constexpr int TILE = (ICON_UNITS - 2 * PLATE_MARGIN - 3 * GAP) / 2;
constexpr int NEAR = PLATE_MARGIN + GAP;
constexpr int FAR = NEAR + TILE + GAP;

const std::array<IconShape, 5> SHAPES{{
    {PLATE_MARGIN, PLATE_MARGIN, ICON_UNITS - 2 * PLATE_MARGIN, ICON_UNITS - 2 * PLATE_MARGIN, 28, GRID_COLOR},
    {NEAR, NEAR, TILE, TILE, 12, tile_fill_color(2)},
    {FAR, NEAR, TILE, TILE, 12, tile_fill_color(8)},
    {NEAR, FAR, TILE, TILE, 12, tile_fill_color(64)},
    {FAR, FAR, TILE, TILE, 12, tile_fill_color(2048)},
}};

// Signed distance from (px, py) to the edge of a rounded rectangle, negative inside.
double distance(const IconShape& s, double px, double py) {
    const double half_w = s.width / 2.0, half_h = s.height / 2.0;
    const double qx = std::abs(px - (s.x + half_w)) - (half_w - s.radius);
    const double qy = std::abs(py - (s.y + half_h)) - (half_h - s.radius);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    const double outside = std::sqrt(ox * ox + oy * oy);
    return outside + std::min(std::max(qx, qy), 0.0) - s.radius;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc32(const std::string& data, std::size_t from) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = from; i < data.size(); ++i) c = table[(c ^ static_cast<std::uint8_t>(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void put_chunk(std::string& out, const char* type, const std::string& body) {
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += body;
    put_u32(out, crc32(out, start));
}

}  // namespace

std::span<const IconShape> icon_shapes() { return SHAPES; }

std::vector<std::uint8_t> render_icon(int size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    const double scale = static_cast<double>(ICON_UNITS) / size;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Premultiplied colour, shapes painted over each other; the coverage of a
            // pixel is how far its centre lies inside the edge, in pixels.
            double r = 0, g = 0, b = 0, a = 0;
            const double ux = (x + 0.5) * scale, uy = (y + 0.5) * scale;
            for (const IconShape& s : SHAPES) {
                // Far outside a shape's box nothing of it can show (drawn at start-up).
                if (ux < s.x - scale || uy < s.y - scale || ux > s.x + s.width + scale || uy > s.y + s.height + scale)
                    continue;
                const double d = distance(s, ux, uy) / scale;
                const double cover = std::clamp(0.5 - d, 0.0, 1.0);
                if (cover == 0) continue;
                r = s.color.r * cover + r * (1 - cover);
                g = s.color.g * cover + g * (1 - cover);
                b = s.color.b * cover + b * (1 - cover);
                a = cover + a * (1 - cover);
            }
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (a > 0) {
                p[0] = static_cast<std::uint8_t>(std::lround(r / a));
                p[1] = static_cast<std::uint8_t>(std::lround(g / a));
                p[2] = static_cast<std::uint8_t>(std::lround(b / a));
            }
            p[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    return rgba;
}

std::string icon_svg() {
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    for (const IconShape& s : SHAPES) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "  <rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"%d\" fill=\"#%02x%02x%02x\"/>\n", s.x,
                      s.y, s.width, s.height, s.radius, s.color.r, s.color.g, s.color.b);
        svg += line;
    }
    return svg + "</svg>\n";
}

// Deflate's stored blocks need no compressor: the icons are a few hundred kilobytes at
// most and only ever written at build time.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::string raw;  // each row behind its filter byte 0 (none)
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgba.data() + y * row_bytes), row_bytes);
    }

    std::string zlib{'\x78', '\x01'};
    std::uint32_t s1 = 1, s2 = 0;
    for (unsigned char c : raw) {
        s1 = (s1 + c) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    std::size_t at = 0;
    do {  // an empty image still needs its one final block
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        zlib.push_back(at + n == raw.size() ? '\x01' : '\x00');
        zlib.push_back(static_cast<char>(n & 0xff));
        zlib.push_back(static_cast<char>(n >> 8));
        zlib.push_back(static_cast<char>(~n & 0xff));
        zlib.push_back(static_cast<char>((~n >> 8) & 0xff));
        zlib.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    put_u32(zlib, (s2 << 16) | s1);

    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header += std::string{'\x08', '\x06', '\x00', '\x00', '\x00'};  // 8 bits, RGBA, deflate, no filter, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", "");
    return png;
}
