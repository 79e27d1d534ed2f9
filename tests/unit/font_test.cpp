// The chosen font covers every screen text, is opened at the face fontconfig names,
// and its cache of rendered texts gives back the same pictures.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "paint/canvas.h"
#include "app/fonts.h"
#include "base/screen_texts.h"
#include "paint/palette.h"
#include "support/test_fonts.h"

namespace {

class FontTest : public WithTestFonts {};

std::string hex(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

TEST_F(FontTest, EveryFontHasAGlyphForEveryScreenText) {
    for (const Font* font : {fonts->font.get(), fonts->small_font.get(), fonts->title_font.get(),
                             fonts->button_font.get(), fonts->warn_font.get()}) {
        ASSERT_NE(font, nullptr);
        for (char32_t cp : screen_texts_code_points())
            EXPECT_TRUE(TTF_GlyphIsProvided32(font->handle(), cp)) << hex(cp);
    }
}

TEST_F(FontTest, ScreenTextsIncludeFullWidthPunctuationAndPlainAscii) {
    const std::u32string& all = screen_texts_code_points();
    for (char32_t cp : {U'：', U'！', U'，', U'_', U'.', U'0', U'9', U'z', U'Z', U'~', U'连', U'超', U'响', U'满'})
        EXPECT_NE(all.find(cp), std::u32string::npos) << hex(cp);
}

TEST_F(FontTest, CollectionIsOpenedAtTheFaceFontconfigNames) {
    const Result<FontFace> found = find_screen_face();
    ASSERT_TRUE(found) << found.reason();
    const FontFace* face = &found.value();
    EXPECT_STREQ(TTF_FontFaceFamilyName(fonts->font->handle()), face->family.c_str());

    // The index really selects a face: the other faces of a collection are other families.
    const Result<std::unique_ptr<Font>> first = Font::open(face->path, 0, 24);
    ASSERT_TRUE(first) << first.reason();
    const long faces = TTF_FontFaces(first.value()->handle());
    if (faces < 2) GTEST_SKIP() << face->path << " holds one face";
    std::set<std::string> names;
    for (long index = 0; index < faces; ++index) {
        const Result<std::unique_ptr<Font>> opened = Font::open(face->path, index, 24);
        ASSERT_TRUE(opened) << opened.reason();
        const Font& other = *opened.value();
        const std::string family = TTF_FontFaceFamilyName(other.handle());
        names.insert(family + " " + TTF_FontFaceStyleName(other.handle()));
        if (index == face->index) {
            EXPECT_EQ(family, face->family);
        }
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(faces)) << "each index opens its own face";
}

TEST_F(FontTest, OpeningAMissingFileNamesIt) {
    const Result<std::unique_ptr<Font>> opened = Font::open("/nonexistent/tilora.ttf", 0, 24);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.reason().find("/nonexistent/tilora.ttf"), std::string::npos);
}

// Sets TILORA_FONT for one scope, putting back what was there.
class FontVariable {
public:
    explicit FontVariable(const std::string& value) {
        if (const char* old = std::getenv("TILORA_FONT")) saved_ = old;
        set(value);
    }
    ~FontVariable() { set(saved_); }

private:
    static void set(const std::string& value) {
#ifdef _WIN32
        _putenv_s("TILORA_FONT", value.c_str());
#else
        if (value.empty())
            unsetenv("TILORA_FONT");
        else
            setenv("TILORA_FONT", value.c_str(), 1);
#endif
    }
    std::string saved_;
};

TEST_F(FontTest, FontNamedByTheEnvironmentIsTakenOrRefusedWithItsName) {
    const Result<FontFace> installed = find_screen_face();
    ASSERT_TRUE(installed) << installed.reason();
    {
        FontVariable named(installed.value().path);
        const Result<FontFace> face = find_screen_face();
        ASSERT_TRUE(face) << face.reason();
        EXPECT_EQ(face.value().path, installed.value().path);
        EXPECT_FALSE(face.value().family.empty());
    }
    const std::string missing = installed.value().path + ".missing";
    for (const std::string& path : {missing, std::string(TILORA_TEST_LATIN_FONT)}) {
        if (path.empty()) continue;
        FontVariable named(path);
        const Result<FontFace> refused = find_screen_face();
        EXPECT_FALSE(refused) << path;
        EXPECT_NE(refused.reason().find(path), std::string::npos) << refused.reason();
    }
}

bool same_pixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y) {
        const auto* row_a = static_cast<const char*>(a.surface()->pixels) + y * a.surface()->pitch;
        const auto* row_b = static_cast<const char*>(b.surface()->pixels) + y * b.surface()->pitch;
        if (std::memcmp(row_a, row_b, a.width() * 4) != 0) return false;
    }
    return true;
}

TEST_F(FontTest, RenderedTextsAreKeptByTextAndColour) {
    const Font& font = *fonts->small_font;
    const ImagePtr dark = font.render("分数: 1024", TEXT_COLOR);
    ASSERT_TRUE(dark);
    EXPECT_GT(dark->width(), 0);
    EXPECT_GT(dark->height(), 0);
    EXPECT_EQ(font.render("分数: 1024", TEXT_COLOR), dark);
    EXPECT_NE(font.render("分数: 1024", TEXT_COLOR_LIGHT), dark);
    EXPECT_NE(font.render("分数: 2048", TEXT_COLOR), dark);
    EXPECT_EQ(font.render("", TEXT_COLOR), nullptr);

    // Transparent background: the top-left pixel of a text image has no alpha.
    Uint8 r, g, b, a;
    SDL_GetRGBA(*static_cast<const Uint32*>(dark->surface()->pixels), dark->surface()->format, &r, &g, &b, &a);
    EXPECT_EQ(a, 0);

}

// Names come from other machines: the cache of their pictures must stay bounded by bytes,
// dropping the least recently used, and no picture may be wider than the window.
TEST_F(FontTest, CacheIsBoundedByBytesAndKeepsRecentTexts) {
    const Font& font = *fonts->title_font;
    const ImagePtr kept = font.render("分数: 1024", TEXT_COLOR);
    const ImagePtr first = font.render("名字 0", TEXT_COLOR);
    ASSERT_TRUE(kept && first);
    const std::size_t bound = std::size_t{16} << 20;
    std::size_t peak = 0;
    // Texts cut to the window's width, about 150 KiB each: together far past the bound.
    const std::string wide(40, 'W');
    for (int i = 1; i < 400; ++i) {
        font.render(wide + std::to_string(i), TEXT_COLOR);
        if (i % 10 == 0) {
            EXPECT_EQ(font.render("分数: 1024", TEXT_COLOR), kept) << "a recently used text was dropped";
        }
        peak = std::max(peak, font.cached_bytes());
    }
    EXPECT_LE(peak, bound);
    EXPECT_GT(peak, bound / 2);
    // The old one was dropped; rendering it again gives a new image with the same pixels.
    const ImagePtr again = font.render("名字 0", TEXT_COLOR);
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    EXPECT_TRUE(same_pixels(*again, *first));
}

TEST_F(FontTest, TextsWiderThanTheWindowAreShortenedAtACharacter) {
    const Font& font = *fonts->small_font;
    const std::string huge_name(65000, 'x');
    const ImagePtr image = font.render(huge_name, TEXT_COLOR);
    ASSERT_TRUE(image);
    EXPECT_LE(image->width(), MAX_TEXT_WIDTH);
    EXPECT_GT(image->width(), MAX_TEXT_WIDTH - 40);
    EXPECT_LT(font.cached_bytes(), std::size_t{1} << 20);

    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "玩家";
    const ImagePtr cut = font.render(chinese, TEXT_COLOR);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->width(), MAX_TEXT_WIDTH);
    // The cut keeps whole characters and marks the cut: the picture is that of a start of
    // the text followed by "...".
    bool matched = false;
    for (std::size_t bytes = 3; bytes <= chinese.size() && !matched; bytes += 3) {
        const ImagePtr candidate = font.render(chinese.substr(0, bytes) + "...", TEXT_COLOR);
        matched = candidate && candidate->width() == cut->width() && same_pixels(*candidate, *cut);
    }
    EXPECT_TRUE(matched);

    const ImagePtr fits = font.render("玩家_1234", TEXT_COLOR);
    ASSERT_TRUE(fits);
    EXPECT_LT(fits->width(), MAX_TEXT_WIDTH / 2);
}

}  // namespace
