// The game's face among the installed fonts, through fontconfig.
#include "app/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/screen_texts.h"
#include "paint/canvas.h"

namespace {

// Family names are compared as fontconfig does: case and blanks ignored.
bool is_pingfang(const char* family) {
    std::string folded;
    // Family names are UTF-8, so a byte may be negative as a plain char; tolower is undefined for
    // such a value without the cast.
    for (const char* p = family; *p; ++p)
        if (*p != ' ') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    // Only the start has to match: "PingFang SC" folds to "pingfangsc" and passes.
    return folded.rfind("pingfang", 0) == 0;
}

// Reads only the coverage fontconfig has recorded, which spares opening faces that cannot do.
bool charset_covers(FcPattern* font) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return true;  // TTF decides
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return FcCharSetHasChar(charset, cp); });
}

}  // namespace

Result<FontFace> find_installed_face() {
    if (!FcInit()) return Status::failure("fontconfig could not be initialised");
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("pingfang"));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    // Both substitutions complete the pattern and have to run before the sort, which ranks the
    // fonts by it.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // FcFalse keeps fonts that add no characters to those ranked before them; trimming could drop
    // a "pingfang" face further down.
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> sorted(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result), FcFontSetDestroy);

    // With a covering face A first, then B, then "PingFang SC", A is kept, B is skipped unopened,
    // and the third replaces A if it covers the texts too.
    std::optional<FontFace> best;
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        int index = 0;
        // The strings belong to the pattern and are not freed here; FontFace copies them before
        // the set is destroyed.
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetString(font, FC_FAMILY, 0, &family);
        const char* family_name = family ? reinterpret_cast<const char*>(family) : "";
        const bool preferred = is_pingfang(family_name);
        if (best && !preferred) continue;  // only a "pingfang" face could still beat it
        if (!charset_covers(font)) continue;
        FontFace face{reinterpret_cast<const char*>(file), index, family_name};
        if (!face_has_screen_glyphs(face)) continue;
        best = std::move(face);
        if (preferred) break;
    }
    if (!best)
        return Status::failure("no installed font has the Chinese glyphs of the game (looked for \"pingfang\"; "
                               "install fonts-wqy-microhei)");
    return *std::move(best);
}
