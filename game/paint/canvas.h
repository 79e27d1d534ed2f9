#pragma once
// The drawing surface and text rendering: the only place painters meet SDL and SDL_ttf.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/color.h"
#include "base/geometry.h"
#include "base/status.h"

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

// An owned SDL surface (32-bit ARGB with alpha), drawn for a layout scale: its pixels are
// `scale` times its size in the layout.
class Image {
public:
    explicit Image(SDL_Surface* surface, double scale = 1.0) noexcept : surface_(surface), scale_(scale) {}
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // In layout units, which painters place it by.
    int width() const;
    int height() const;
    double scale() const { return scale_; }
    SDL_Surface* surface() const { return surface_; }

private:
    SDL_Surface* surface_;
    double scale_;
};
using ImagePtr = std::shared_ptr<const Image>;

inline int width_of(const ImagePtr& image) { return image ? image->width() : 0; }
inline int height_of(const ImagePtr& image) { return image ? image->height() : 0; }

// No text image is wider than the window (SCREEN_WIDTH, in layout units): longer texts
// are shortened.
inline constexpr int MAX_TEXT_WIDTH = 600;

// A TrueType font at one layout size, rendered at that size times its scale. Rendered
// texts are kept by (text, colour), since re-rendering Chinese labels every frame costs
// more than painting the whole screen.
class Font {
public:
    // A failure names the file and why it cannot be opened.
    static Result<std::unique_ptr<Font>> open(const std::string& path, long face_index, int size);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Antialiased text on a transparent background; nullptr for the empty text. A text
    // wider than MAX_TEXT_WIDTH is cut at a character and ends in "...".
    ImagePtr render(std::string_view text, Color color) const;
    // Pixels and keys held by the cache of rendered texts (bounded at 16 MiB).
    std::size_t cached_bytes() const;
    // Renders from now on at size × scale pixels; images made before keep their scale.
    void set_scale(double scale);
    double scale() const { return scale_; }
    bool has_glyph(char32_t code_point) const;
    TTF_Font* handle() const { return font_; }

private:
    Font(TTF_Font* font, int size);
    struct Cache;
    TTF_Font* font_;
    int size_;
    double scale_ = 1.0;
    std::unique_ptr<Cache> cache_;
};

// `font` may be null (headless record without fonts): nothing is rendered.
inline ImagePtr render_text(const Font* font, std::string_view text, Color color) {
    return font ? font->render(text, color) : nullptr;
}

// The five fonts, one family at five sizes.
struct Fonts {
    std::unique_ptr<Font> font;         // 36
    std::unique_ptr<Font> small_font;   // 24
    std::unique_ptr<Font> title_font;   // 48
    std::unique_ptr<Font> button_font;  // 32
    std::unique_ptr<Font> warn_font;    // 16

    // The face at `path` (`index` within a collection) at the five sizes; a failure names
    // what failed. Which face: app/fonts.h, which knows the platform's.
    static Result<std::unique_ptr<Fonts>> open(const std::string& path, int index);
    void set_scale(double scale);
};

// One of the five, or null for a record without fonts.
inline const Font* font_of(const Fonts* fonts, std::unique_ptr<Font> Fonts::*which) {
    return fonts ? (fonts->*which).get() : nullptr;
}

class Canvas;

// One drawing operation as a painter asked for it.
struct DrawOp {
    enum class Kind : std::uint8_t { Fill, FillRounded, OutlineRounded, Blit, Veil };
    Kind kind = Kind::Fill;
    Color color{};
    Rect rect{};
    int radius = 0;
    int line_width = 0;
    Point at{};
    // Compared by identity: the font cache hands out one image per text and colour, and
    // a list keeps its images alive, so no other picture can take an address it holds.
    ImagePtr image = nullptr;
    bool operator==(const DrawOp&) const = default;
};

// A frame's picture as the operations that paint it. Two equal lists paint equal pixels
// on the same surface, whatever was there before; comparing them is how a frame knows
// that its picture is already on the screen.
class DisplayList {
public:
    void clear() { ops_.clear(); }
    void add(DrawOp op) { ops_.push_back(std::move(op)); }
    bool empty() const { return ops_.empty(); }
    const std::vector<DrawOp>& ops() const { return ops_; }
    // Paints the operations in order onto an immediate canvas, only inside `clip` (in the
    // target's pixels) when given.
    void replay(Canvas& canvas) const;
    void replay(Canvas& canvas, Rect clip) const;
    bool operator==(const DisplayList&) const = default;

private:
    std::vector<DrawOp> ops_;
};

// The drawing operations, either done at once on a target surface (the window's, or an
// image in tests) or recorded into a display list to be compared and replayed later.
// Painters work in layout units; a target canvas scales and rounds every rectangle,
// radius, line width and position by its placement, and keeps shapes and images inside
// the picture (the layout's area). Fill and veil cover the whole target, margins included.
class Canvas {
public:
    explicit Canvas(SDL_Surface* target) : target_(target) {}
    // `picture` is the layout's area, in layout units.
    Canvas(SDL_Surface* target, Placement placement, Rect picture);
    Canvas(DisplayList& recording, int width, int height) : recording_(&recording), width_(width), height_(height) {}

    void fill(Color color);
    void fill_rounded(Rect rect, Color color, int radius);
    // An outline `line_width` wide lying inside `rect`.
    void outline_rounded(Rect rect, Color color, int line_width, int radius);
    // Copies `image` with its top-left corner at `at`, blended by its alpha; null draws nothing.
    void blit(const ImagePtr& image, Point at);
    // Blends a window-sized translucent layer of one colour over everything.
    void veil(Color color_with_alpha);

    // The target's size in pixels (a recording canvas: the size it was given).
    int width() const;
    int height() const;
    Color pixel(int x, int y) const;  // in pixels, for tests and benchmarks; a recording canvas has none
    SDL_Surface* target() const { return target_; }  // null while recording
    const Placement& placement() const { return placement_; }

private:
    void draw_image(const Image* image, Point at);

    SDL_Surface* target_ = nullptr;
    Placement placement_;
    std::optional<Rect> picture_;  // in pixels; none: the whole target
    DisplayList* recording_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<Image> veil_;  // for targets that SDL blends: made once, reused every frame
    Color veil_color_{};
};
