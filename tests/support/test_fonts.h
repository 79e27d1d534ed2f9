#pragma once
// The game's five fonts, loaded once for the whole test program and kept to its end.
#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>

#include "app/fonts.h"
#include "paint/canvas.h"

// nullptr with `error` set when text rendering or the fonts cannot be had.
inline Fonts* load_test_fonts(std::string& error) {
    static std::string failure;
    static Fonts* fonts = [] {
        if (TTF_Init() != 0) {
            failure = TTF_GetError();
            return static_cast<Fonts*>(nullptr);
        }
        Result<std::unique_ptr<Fonts>> loaded = load_fonts();
        failure = loaded.reason();
        return loaded ? loaded.value().release() : nullptr;
    }();
    error = failure;
    return fonts;
}

// A suite whose tests need the fonts; it fails at its start when they cannot be had.
class WithTestFonts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        fonts = load_test_fonts(error);
        ASSERT_NE(fonts, nullptr) << error;
    }
    static inline Fonts* fonts = nullptr;  // kept to the end of the process
};
