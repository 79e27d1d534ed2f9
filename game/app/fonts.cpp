// The screen texts' code points, the choice of the font face and the five fonts.
#include "app/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "app/canvas.h"

namespace {

// Every text a screen can show, besides what the user types. Digits, ASCII letters
// and punctuation are added below for scores, addresses, nicknames and error texts.
constexpr std::array SCREEN_TEXTS{
    // menu
    "Tilora游戏", "单人模式", "双人联机", "本地双人", "退出游戏", "游戏说明:", "单人模式: 使用方向键/WASD移动方块",
    "双人模式: 局域网联机或本地游戏", "目标: 合成Tilora方块", "合作or友尽，由你决定",
    // play screen and game-over veil
    "分数: ", "使用方向键/WASD移动方块", "玩家1: 使用方向键/WASD移动方块", "玩家2: 点击格子放置数字",
    "玩家2: 已选择位置, 按2/4放置数字", "游戏结束!", "返回菜单", "重新开始",
    // connection screen and its failures
    "连接服务器", "输入你的昵称", "输入房间IP", "创建房间", "确认", "取消", "请输入服务器IP", "连接失败：无响应",
    "连接失败：未知响应", "连接失败：连接超时", "未知错误",
    // room screen and its notices
    "当前ip:", "玩家1: 移动方块合成Tilora", "玩家2: 放置数字阻止玩家1合成Tilora", "未选择", "选择", "取消选择",
    "已被选择", "开始游戏", "该位置已被其他玩家选择！", "需要满2人才能开始游戏",
    // default nickname and the frame-time readout
    "玩家_", "mspt: 0123456789.",
};

void append_utf8(std::u32string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
}

// Family names are compared as fontconfig does: case and blanks ignored.
bool is_pingfang(const char* family) {
    std::string folded;
    for (const char* p = family; *p; ++p)
        if (*p != ' ') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    return folded.rfind("pingfang", 0) == 0;
}

bool charset_covers(FcPattern* font) {
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return true;  // TTF decides
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return FcCharSetHasChar(charset, cp); });
}

// fontconfig may claim more than the face has, so the opened face is asked as well.
bool face_covers(const FontFace& face) {
    std::string ignored;
    const auto font = Font::open(face.path, face.index, 16, ignored);
    if (!font) return false;
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return font->has_glyph(cp); });
}

}  // namespace

const std::u32string& screen_texts_code_points() {
    static const std::u32string code_points = [] {
        std::u32string all;
        for (char32_t c = 0x20; c < 0x7F; ++c) all.push_back(c);
        for (const char* text : SCREEN_TEXTS) append_utf8(all, text);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    return code_points;
}

std::optional<FontFace> find_screen_face(std::string& error) {
    if (!FcInit()) {
        error = "fontconfig could not be initialised";
        return std::nullopt;
    }
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("pingfang"));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> sorted(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result), FcFontSetDestroy);

    std::optional<FontFace> best;
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcPatternGetString(font, FC_FAMILY, 0, &family);
        const char* family_name = family ? reinterpret_cast<const char*>(family) : "";
        const bool preferred = is_pingfang(family_name);
        if (best && !preferred) continue;  // only a "pingfang" face could still beat it
        if (!charset_covers(font)) continue;
        FontFace face{reinterpret_cast<const char*>(file), index, family_name};
        if (!face_covers(face)) continue;
        best = std::move(face);
        if (preferred) break;
    }
    if (!best)
        error = "no installed font has the Chinese glyphs of the game (looked for \"pingfang\"; "
                "install fonts-wqy-microhei)";
    return best;
}

std::unique_ptr<Fonts> Fonts::load(std::string& error) {
    const auto face = find_screen_face(error);
    if (!face) return nullptr;
    auto fonts = std::make_unique<Fonts>();
    const std::array<std::pair<std::unique_ptr<Font>*, int>, 5> sizes{{
        {&fonts->font, 36}, {&fonts->small_font, 24}, {&fonts->title_font, 48},
        {&fonts->button_font, 32}, {&fonts->warn_font, 16},
    }};
    for (const auto& [slot, size] : sizes) {
        *slot = Font::open(face->path, face->index, size, error);
        if (!*slot) return nullptr;
    }
    return fonts;
}
