// Images, fonts with their cache of rendered texts, and the drawing operations.
#include "paint/canvas.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <unordered_map>

#include "base/mutex.h"
#include "base/utf8.h"
#include "paint/mapped_file.h"

Image::~Image() {
    if (surface_) SDL_FreeSurface(surface_);
}

namespace {

int layout_units(int pixels, double scale) {
    return scale == 1.0 ? pixels : static_cast<int>(std::lround(pixels / scale));
}

}  // namespace

int Image::width() const { return surface_ ? layout_units(surface_->w, scale_) : 0; }
int Image::height() const { return surface_ ? layout_units(surface_->h, scale_) : 0; }

// Rendered texts by colour and text, least recently used first out once their pixels and
// keys pass MAX_BYTES (the score line makes a new text after every merge, and names come
// from other machines). Images still held by a caller stay alive through their shared
// pointers.
struct Font::Cache {
    static constexpr std::size_t MAX_BYTES = std::size_t{16} << 20;
    struct Entry {
        std::string key;
        ImagePtr image;
        std::size_t bytes;
    };
    std::shared_ptr<const MappedFile> file;  // the font reads its glyphs from here
    Mutex mutex;
    std::list<Entry> order GUARDED_BY(mutex);  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> images GUARDED_BY(mutex);  // keys point into `order`
    std::size_t bytes GUARDED_BY(mutex) = 0;

    ImagePtr find(const std::string& key) REQUIRES(mutex) {
        const auto it = images.find(key);
        if (it == images.end()) return nullptr;
        order.splice(order.begin(), order, it->second);
        return it->second->image;
    }

    void add(std::string key, ImagePtr image) REQUIRES(mutex) {
        const SDL_Surface* surface = image->surface();
        const std::size_t size = key.size() + static_cast<std::size_t>(surface->pitch) * surface->h;
        order.push_front(Entry{std::move(key), std::move(image), size});
        images.emplace(order.front().key, order.begin());
        bytes += size;
        while (bytes > MAX_BYTES && order.size() > 1) {
            images.erase(order.back().key);
            bytes -= order.back().bytes;
            order.pop_back();
        }
    }
};

Font::Font(TTF_Font* font, int size) : font_(font), size_(size), cache_(std::make_unique<Cache>()) {}

Font::~Font() {
    if (font_ && TTF_WasInit()) TTF_CloseFont(font_);
}

Result<std::unique_ptr<Font>> Font::open(const std::string& path, long face_index, int size) {
    Result<std::shared_ptr<const MappedFile>> file = MappedFile::open(path);
    if (!file) return Status::failure(file.reason());
    const MappedFile& bytes = *file.value();
    TTF_Font* font = TTF_OpenFontIndexRW(SDL_RWFromConstMem(bytes.data(), bytes.size()), 1, size, face_index);
    if (!font) return Status::failure(path + ": " + TTF_GetError());
    auto opened = std::unique_ptr<Font>(new Font(font, size));
    opened->cache_->file = std::move(file.value());
    return opened;
}

Result<std::unique_ptr<Fonts>> Fonts::open(const std::string& path, int index) {
    auto fonts = std::make_unique<Fonts>();
    const std::array<std::pair<std::unique_ptr<Font>*, int>, 5> sizes{{
        {&fonts->font, 36}, {&fonts->small_font, 24}, {&fonts->title_font, 48},
        {&fonts->button_font, 32}, {&fonts->warn_font, 16},
    }};
    for (const auto& [slot, size] : sizes) {
        Result<std::unique_ptr<Font>> opened = Font::open(path, index, size);
        if (!opened) return Status::failure(opened.reason());
        *slot = std::move(opened.value());
    }
    return fonts;
}

void Fonts::set_scale(double scale) {
    for (Font* f : {font.get(), small_font.get(), title_font.get(), button_font.get(), warn_font.get()})
        if (f) f->set_scale(scale);
}

namespace {

// The longest start of `text` that, followed by "...", renders no wider than `width`;
// the whole text when it fits as it is.
std::string fitted_text(TTF_Font* font, const std::string& text, int width) {
    int extent = 0, count = 0;
    if (TTF_MeasureUTF8(font, text.c_str(), width, &extent, &count) != 0) return text;
    // count is in characters, not bytes
    if (first_code_points(text, static_cast<std::size_t>(count)).size() == text.size()) return text;
    static constexpr char ELLIPSIS[] = "...";
    int dots = 0, height = 0;
    TTF_SizeUTF8(font, ELLIPSIS, &dots, &height);
    if (TTF_MeasureUTF8(font, text.c_str(), std::max(0, width - dots), &extent, &count) != 0) count = 0;
    return std::string(first_code_points(text, static_cast<std::size_t>(count))) + ELLIPSIS;
}

}  // namespace

ImagePtr Font::render(std::string_view text, Color color) const {
    if (text.empty()) return nullptr;
    std::string key{static_cast<char>(color.r), static_cast<char>(color.g), static_cast<char>(color.b),
                    static_cast<char>(color.a)};
    key.append(text);

    MutexLock lock(cache_->mutex);
    if (ImagePtr known = cache_->find(key)) return known;

    // Cut before rendering: the image of a name 65,000 characters long would take
    // hundreds of megabytes, and no part of it past the window's edge could be seen.
    const int max_width = static_cast<int>(std::lround(MAX_TEXT_WIDTH * scale_));
    const std::string shown = fitted_text(font_, std::string(text), max_width);
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, shown.c_str(), SDL_Color{color.r, color.g, color.b, color.a});
    if (!surface) return nullptr;
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
    auto image = std::make_shared<const Image>(surface, scale_);
    cache_->add(std::move(key), image);
    return image;
}

std::size_t Font::cached_bytes() const {
    MutexLock lock(cache_->mutex);
    return cache_->bytes;
}

// Glyphs are drawn anew at the pixel size, hinted for it, rather than stretched.
void Font::set_scale(double scale) {
    MutexLock lock(cache_->mutex);
    if (scale == scale_) return;
    const int pixels = std::max(1, static_cast<int>(std::lround(size_ * scale)));
    if (TTF_SetFontSize(font_, pixels) != 0) return;  // the old size still draws
    scale_ = scale;
    cache_->order.clear();
    cache_->images.clear();
    cache_->bytes = 0;
}

bool Font::has_glyph(char32_t code_point) const {
    return TTF_GlyphIsProvided32(font_, static_cast<Uint32>(code_point)) != 0;
}

namespace {

Uint32 map_color(const SDL_Surface* target, Color c) { return SDL_MapRGBA(target->format, c.r, c.g, c.b, c.a); }

Uint32* row_of(SDL_Surface* surface, int y) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
}

// SDL_FillRect sets up every row anew, which costs more than a short row itself; the
// 16 tiles are 120 pixels wide.
void fill_span(SDL_Surface* target, Uint32 pixel, int x0, int x1, int y, int rows) {
    const SDL_Rect rect{x0, y, x1 - x0, rows};
    SDL_Rect area;
    if (!SDL_IntersectRect(&rect, &target->clip_rect, &area)) return;
    if (target->format->BytesPerPixel != 4 || SDL_MUSTLOCK(target)) {
        SDL_FillRect(target, &area, pixel);
        return;
    }
    for (int row = area.y; row < area.y + area.h; ++row) {
        Uint32* line = row_of(target, row) + area.x;
        int i = 0;
#ifdef __SSE2__
        const __m128i four = _mm_set1_epi32(static_cast<int>(pixel));
        for (; i + 4 <= area.w; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), four);
#endif
        for (; i < area.w; ++i) line[i] = pixel;
    }
}

// Rounded corners are crisp: a pixel belongs to a shape when its centre lies inside the
// shape's outline, so tests can name exact pixels. The radius is limited to half the
// shorter side (the 2-pixel cursor asked for radius 5 is a plain bar).
int limited_radius(Rect r, int radius) { return std::clamp(radius, 0, std::min(r.w, r.h) / 2); }

// Columns cut from each end of the row `k` rows in from the top or bottom edge.
int corner_inset(int radius, int k) {
    if (k >= radius) return 0;
    const double d = radius - k - 0.5;
    const double half = std::sqrt(double(radius) * radius - d * d);
    return std::max(0, static_cast<int>(std::ceil(radius - 0.5 - half)));
}

// The columns [first, last) that a rounded rectangle covers on window row `y`.
struct Span {
    int first = 0;
    int last = 0;
    bool operator==(const Span&) const = default;
};

Span row_span(Rect r, int radius, int y) {
    if (y < r.y || y >= r.y + r.h || r.w <= 0) return {};
    const int inset = corner_inset(radius, std::min(y - r.y, r.y + r.h - 1 - y));
    return {r.x + inset, r.x + r.w - inset};
}

// Paints rows [y0, y1), each made of up to two spans, merging runs of equal rows into
// one rectangle so the straight parts cost one fill each.
template <class SpansOf>
void fill_rows(SDL_Surface* target, Uint32 pixel, int y0, int y1, SpansOf spans_of) {
    if (y1 <= y0) return;
    int run_start = y0;
    auto run = spans_of(y0);
    for (int y = y0 + 1; y <= y1; ++y) {
        const auto next = y < y1 ? spans_of(y) : decltype(run){};
        if (y < y1 && next == run) continue;
        fill_span(target, pixel, run.first.first, run.first.last, run_start, y - run_start);
        fill_span(target, pixel, run.second.first, run.second.last, run_start, y - run_start);
        run_start = y;
        run = next;
    }
}

// Blending on the window surface's format (32 bits, blue, green and red in bytes 0, 1
// and 2, no alpha) is done here: SDL's general blitter takes several times longer, and
// the game-over veil covers the whole window every frame. Other targets go through SDL.
bool blends_here(const SDL_Surface* target) {
    const SDL_PixelFormat* f = target->format;
    return f->BytesPerPixel == 4 && f->Amask == 0 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 &&
           f->Bmask == 0xFF && !SDL_MUSTLOCK(target);
}

// out = (src · a + dst · (255 − a)) / 255, rounded, for blue, green and red, where a is
// the alpha of the ARGB source pixel. Byte 3 of the result is meaningless.
Uint32 blend_pixel(Uint32 src, Uint32 dst) {
    const Uint32 a = src >> 24;
    Uint32 out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const Uint32 t = ((src >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * (255 - a) + 128;
        out |= ((t + (t >> 8)) >> 8) << shift;
    }
    return out;
}

#ifdef __SSE2__
// The same arithmetic on four pixels at a time, in 16-bit lanes: t / 255 rounded, where
// t already holds the + 128.
inline __m128i divide_by_255(__m128i t) { return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8); }
#endif

// Blends a row of ARGB source pixels, each by its own alpha.
void blend_row(const Uint32* src, Uint32* dst, int count) {
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i c128 = _mm_set1_epi16(128);
    const auto half = [&](__m128i s, __m128i d) {
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, _mm_sub_epi16(c255, a)));
        return divide_by_255(_mm_add_epi16(t, c128));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) dst[i] = blend_pixel(src[i], dst[i]);
}

// Blends one colour with its alpha over a row: the veil's layer, without reading it.
void blend_color_row(Color c, Uint32* dst, int count) {
    const Uint32 layer = (Uint32{c.a} << 24) | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | c.b;
    int i = 0;
#ifdef __SSE2__
    const auto lane = [&](Uint8 v) { return static_cast<short>(static_cast<std::uint16_t>(v * c.a + 128)); };
    const __m128i add = _mm_setr_epi16(lane(c.b), lane(c.g), lane(c.r), 128, lane(c.b), lane(c.g), lane(c.r), 128);
    const __m128i keep = _mm_set1_epi16(static_cast<short>(255 - c.a));
    const __m128i zero = _mm_setzero_si128();
    const auto half = [&](__m128i d) { return divide_by_255(_mm_add_epi16(_mm_mullo_epi16(d, keep), add)); };
    for (; i + 4 <= count; i += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i out = _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero)), half(_mm_unpackhi_epi8(d, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
    }
#endif
    for (; i < count; ++i) dst[i] = blend_pixel(layer, dst[i]);
}

// Copies an ARGB image blended by its alpha; false when SDL has to do it.
bool blend_image(SDL_Surface* src, SDL_Surface* dst, Point at) {
    if (src->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(src) || !blends_here(dst)) return false;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    Uint8 alpha_mod = 255;
    SDL_GetSurfaceBlendMode(src, &mode);
    SDL_GetSurfaceAlphaMod(src, &alpha_mod);
    if (mode != SDL_BLENDMODE_BLEND || alpha_mod != 255) return false;

    const SDL_Rect& clip = dst->clip_rect;
    const int x0 = std::max(at.x, clip.x), x1 = std::min(at.x + src->w, clip.x + clip.w);
    const int y0 = std::max(at.y, clip.y), y1 = std::min(at.y + src->h, clip.y + clip.h);
    for (int y = y0; y < y1 && x0 < x1; ++y) blend_row(row_of(src, y - at.y) + (x0 - at.x), row_of(dst, y) + x0, x1 - x0);
    return true;
}

}  // namespace

void DisplayList::replay(Canvas& canvas) const {
    for (const DrawOp& op : ops_) {
        switch (op.kind) {
            case DrawOp::Kind::Fill: canvas.fill(op.color); break;
            case DrawOp::Kind::FillRounded: canvas.fill_rounded(op.rect, op.color, op.radius); break;
            case DrawOp::Kind::OutlineRounded: canvas.outline_rounded(op.rect, op.color, op.line_width, op.radius); break;
            case DrawOp::Kind::Blit: canvas.blit(op.image, op.at); break;
            case DrawOp::Kind::Veil: canvas.veil(op.color); break;
        }
    }
}

// Every operation clips to the target's clip rectangle, and each pixel's result depends
// on that pixel alone, so the area comes out as a whole replay would paint it.
void DisplayList::replay(Canvas& canvas, Rect clip) const {
    SDL_Surface* target = canvas.target();
    if (!target) return;
    const SDL_Rect area{clip.x, clip.y, clip.w, clip.h};
    SDL_SetClipRect(target, &area);
    replay(canvas);
    SDL_SetClipRect(target, nullptr);
}

Canvas::Canvas(SDL_Surface* target, Placement placement, Rect picture) : target_(target), placement_(placement) {
    const Rect pixels = placement.to_pixels(picture);
    if (!target || pixels != Rect{0, 0, target->w, target->h}) picture_ = pixels;
}

void Canvas::fill(Color color) {
    if (recording_) return recording_->add({.kind = DrawOp::Kind::Fill, .color = color});
    SDL_FillRect(target_, nullptr, map_color(target_, color));
}

// Keeps shapes and images inside the picture while it lives; the target's own clip (a
// partial replay) still holds.
class PictureClip {
public:
    PictureClip(SDL_Surface* target, const std::optional<Rect>& picture) : target_(picture ? target : nullptr) {
        if (!target_) return;
        SDL_GetClipRect(target_, &saved_);
        const SDL_Rect area{picture->x, picture->y, picture->w, picture->h};
        SDL_Rect both{0, 0, 0, 0};
        SDL_IntersectRect(&saved_, &area, &both);
        SDL_SetClipRect(target_, &both);
    }
    ~PictureClip() {
        if (target_) SDL_SetClipRect(target_, &saved_);
    }
    PictureClip(const PictureClip&) = delete;
    PictureClip& operator=(const PictureClip&) = delete;

private:
    SDL_Surface* target_;
    SDL_Rect saved_{};
};

void Canvas::fill_rounded(Rect layout_rect, Color color, int radius) {
    if (layout_rect.w <= 0 || layout_rect.h <= 0) return;
    if (recording_)
        return recording_->add(
            {.kind = DrawOp::Kind::FillRounded, .color = color, .rect = layout_rect, .radius = radius});
    const Rect rect = placement_.to_pixels(layout_rect);
    const PictureClip clip(target_, picture_);
    const int r = limited_radius(rect, placement_.length(radius));
    fill_rows(target_, map_color(target_, color), rect.y, rect.y + rect.h,
              [&](int y) { return std::pair{row_span(rect, r, y), Span{}}; });
}

void Canvas::outline_rounded(Rect layout_rect, Color color, int layout_line_width, int radius) {
    if (layout_rect.w <= 0 || layout_rect.h <= 0 || layout_line_width <= 0) return;
    if (recording_)
        return recording_->add({.kind = DrawOp::Kind::OutlineRounded, .color = color, .rect = layout_rect,
                                .radius = radius, .line_width = layout_line_width});
    const Rect rect = placement_.to_pixels(layout_rect);
    const int line_width = placement_.length(layout_line_width);
    const Rect inner{rect.x + line_width, rect.y + line_width, rect.w - 2 * line_width, rect.h - 2 * line_width};
    if (inner.w <= 0 || inner.h <= 0) return fill_rounded(layout_rect, color, radius);
    const PictureClip clip(target_, picture_);
    const int r = limited_radius(rect, placement_.length(radius));
    const int inner_r = limited_radius(inner, r - line_width);
    fill_rows(target_, map_color(target_, color), rect.y, rect.y + rect.h, [&](int y) {
        const Span outer = row_span(rect, r, y);
        const Span hole = row_span(inner, inner_r, y);
        if (hole.first >= hole.last) return std::pair{outer, Span{}};
        return std::pair{Span{outer.first, std::max(outer.first, hole.first)},
                         Span{std::min(outer.last, hole.last), outer.last}};
    });
}

void Canvas::blit(const ImagePtr& image, Point at) {
    if (!image || !image->surface()) return;
    if (recording_) return recording_->add({.kind = DrawOp::Kind::Blit, .at = at, .image = image});
    const PictureClip clip(target_, picture_);
    draw_image(image.get(), placement_.to_pixels(at));
}

void Canvas::draw_image(const Image* image, Point at) {
    if (blend_image(image->surface(), target_, at)) return;
    SDL_Rect where{at.x, at.y, 0, 0};  // SDL clips it in place
    SDL_BlitSurface(image->surface(), nullptr, target_, &where);
}

void Canvas::veil(Color color_with_alpha) {
    if (recording_) return recording_->add({.kind = DrawOp::Kind::Veil, .color = color_with_alpha});
    if (blends_here(target_)) {
        const SDL_Rect& clip = target_->clip_rect;
        for (int y = clip.y; y < clip.y + clip.h; ++y) blend_color_row(color_with_alpha, row_of(target_, y) + clip.x, clip.w);
        return;
    }
    if (!veil_ || veil_->width() != width() || veil_->height() != height() || veil_color_ != color_with_alpha) {
        SDL_Surface* layer = SDL_CreateRGBSurfaceWithFormat(0, width(), height(), 32, SDL_PIXELFORMAT_ARGB8888);
        if (!layer) return;
        SDL_FillRect(layer, nullptr, map_color(layer, color_with_alpha));
        SDL_SetSurfaceBlendMode(layer, SDL_BLENDMODE_BLEND);
        veil_ = std::make_shared<Image>(layer);
        veil_color_ = color_with_alpha;
    }
    draw_image(veil_.get(), {0, 0});
}

int Canvas::width() const { return target_ ? target_->w : width_; }
int Canvas::height() const { return target_ ? target_->h : height_; }

Color Canvas::pixel(int x, int y) const {
    if (!target_ || x < 0 || y < 0 || x >= width() || y >= height()) return {};
    if (SDL_MUSTLOCK(target_)) SDL_LockSurface(target_);
    const int bytes = target_->format->BytesPerPixel;
    Uint32 value = 0;
    std::memcpy(&value, static_cast<const Uint8*>(target_->pixels) + y * target_->pitch + x * bytes, bytes);
    if (SDL_MUSTLOCK(target_)) SDL_UnlockSurface(target_);
    Color c;
    SDL_GetRGBA(value, target_->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}
