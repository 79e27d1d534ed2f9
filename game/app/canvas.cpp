/*
 * Ties images and the canvas to SDL surfaces, from which they take their sizes. Font::open and
 * Fonts::load return null with a reason in the caller's string, text renders to a null image, and
 * the drawing calls leave the target untouched.
 */
#include "app/canvas.h"
// Placeholder until the platform layer lands.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
struct Font::Cache {};
// The image owns its surface. A null one is allowed and measures 0 by 0.
Image::~Image() { if (surface_) SDL_FreeSurface(surface_); }
int Image::width() const { return surface_ ? surface_->w : 0; }
int Image::height() const { return surface_ ? surface_->h : 0; }
std::unique_ptr<Font> Font::open(const std::string&, long, int, std::string& e) { e = "todo"; return nullptr; }
Font::Font(TTF_Font* f) : font_(f) {}
Font::~Font() = default;
ImagePtr Font::render(std::string_view, Color) const { return nullptr; }
bool Font::has_glyph(char32_t) const { return false; }
std::unique_ptr<Fonts> Fonts::load(std::string& e) { e = "todo"; return nullptr; }
const std::u32string& screen_texts_code_points() { static std::u32string s; return s; }
void Canvas::fill(Color) {}
void Canvas::fill_rounded(Rect, Color, int) {}
void Canvas::outline_rounded(Rect, Color, int, int) {}
void Canvas::blit(const Image*, Point) {}
void Canvas::veil(Color) {}
// Unlike an image, a canvas needs a target: target_ is read unchecked.
int Canvas::width() const { return target_->w; }
int Canvas::height() const { return target_->h; }
Color Canvas::pixel(int, int) const { return {}; }
