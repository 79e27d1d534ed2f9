#pragma once
// The game's five fonts, loaded once for the whole test program and kept to its end.
#include <SDL2/SDL_ttf.h>

#include <string>

#include "paint/canvas.h"

// nullptr with `error` set when text rendering or the fonts cannot be had.
inline Fonts* load_test_fonts(std::string& error) {
    static std::string failure;
    static Fonts* fonts = [] {
        if (TTF_Init() != 0) {
            failure = TTF_GetError();
            return static_cast<Fonts*>(nullptr);
        }
        return Fonts::load(failure).release();
    }();
    error = failure;
    return fonts;
}
