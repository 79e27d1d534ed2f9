// The font named by TILORA_FONT, or the installed one (searched in fonts_fontconfig.cpp
// and fonts_windows.cpp), opened as the five fonts.
#include "app/fonts.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/screen_texts.h"
#include "paint/canvas.h"

// The opened face is asked, as a font's own tables may claim more than it has.
bool face_has_screen_glyphs(const FontFace& face) {
    const Result<std::unique_ptr<Font>> opened = Font::open(face.path, face.index, 16);
    if (!opened) return false;
    const Font* font = opened.value().get();
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return font->has_glyph(cp); });
}

Result<FontFace> find_screen_face() {
    if (const char* named = std::getenv("TILORA_FONT"); named && *named) {
        FontFace face{named, 0, ""};
        const Result<std::unique_ptr<Font>> font = Font::open(face.path, face.index, 16);
        if (!font) return Status::failure(font.reason());
        if (const char* family = TTF_FontFaceFamilyName(font.value()->handle())) face.family = family;
        if (face_has_screen_glyphs(face)) return face;
        return Status::failure(face.path + " (TILORA_FONT) has not the Chinese glyphs of the game");
    }
    return find_installed_face();
}

Result<std::unique_ptr<Fonts>> load_fonts() {
    const Result<FontFace> face = find_screen_face();
    if (!face) return Status::failure(face.reason());
    return Fonts::open(face.value().path, face.value().index);
}
