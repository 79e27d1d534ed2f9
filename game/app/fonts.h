#pragma once
// Finding the one font face of the game.
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "paint/canvas.h"

// A face inside a font file; collections (.ttc) hold several, told apart by index.
struct FontFace {
    std::string path;
    int index = 0;
    std::string family;
};

// The font file named by the environment variable TILORA_FONT when set, otherwise
// find_installed_face's choice. Needs SDL_ttf initialised (the glyphs are checked in the
// opened face). A failure names what is missing.
Result<FontFace> find_screen_face();

// Linux: the face of the family "pingfang" when installed, otherwise the best Chinese
// face through fontconfig. Windows: the first of Microsoft YaHei, DengXian, SimHei and
// SimSun in the fonts folder. Either way a face with a glyph for every screen text.
Result<FontFace> find_installed_face();

// True when the face opens and has a glyph for every screen text.
bool face_has_screen_glyphs(const FontFace& face);

// The game's five fonts in find_screen_face's face. A failure names what is missing.
Result<std::unique_ptr<Fonts>> load_fonts();
