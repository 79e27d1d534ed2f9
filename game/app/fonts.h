#pragma once
// Finding the one font family of the game through fontconfig.
#include <optional>
#include <string>

// A face inside a font file; collections (.ttc) hold several, told apart by index.
struct FontFace {
    std::string path;
    int index = 0;
    std::string family;
};

// The face of the family "pingfang" when installed, otherwise the best Chinese face
// that has a glyph for every screen text. Needs SDL_ttf initialised (the glyphs are
// checked in the opened face too). nullopt with `error` naming what is missing.
std::optional<FontFace> find_screen_face(std::string& error);
