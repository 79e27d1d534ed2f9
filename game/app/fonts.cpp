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
    std::string ignored;
    const auto font = Font::open(face.path, face.index, 16, ignored);
    if (!font) return false;
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return font->has_glyph(cp); });
}

std::optional<FontFace> find_screen_face(std::string& error) {
    if (const char* named = std::getenv("TILORA_FONT"); named && *named) {
        FontFace face{named, 0, ""};
        const auto font = Font::open(face.path, face.index, 16, error);
        if (!font) return std::nullopt;
        if (const char* family = TTF_FontFaceFamilyName(font->handle())) face.family = family;
        if (face_has_screen_glyphs(face)) return face;
        error = face.path + " (TILORA_FONT) has not the Chinese glyphs of the game";
        return std::nullopt;
    }
    return find_installed_face(error);
}

std::unique_ptr<Fonts> load_fonts(std::string& error) {
    const auto face = find_screen_face(error);
    return face ? Fonts::open(face->path, face->index, error) : nullptr;
}
