// The screen texts' code points, the font named by TILORA_FONT and the five fonts; the
// installed fonts are searched in fonts_fontconfig.cpp and fonts_windows.cpp.
#include "app/fonts.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

}  // namespace

// The opened face is asked, as a font's own tables may claim more than it has.
bool face_has_screen_glyphs(const FontFace& face) {
    std::string ignored;
    const auto font = Font::open(face.path, face.index, 16, ignored);
    if (!font) return false;
    const auto& texts = screen_texts_code_points();
    return std::all_of(texts.begin(), texts.end(), [&](char32_t cp) { return font->has_glyph(cp); });
}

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
