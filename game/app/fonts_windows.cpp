// The game's face among the installed fonts, from the Windows fonts folder.
#include "app/fonts.h"

#include <windows.h>

#include <array>
#include <string>

namespace {

struct Candidate {
    const char* file;
    const char* family;
};

// Chinese faces that come with Windows, best first; in the collections (.ttc) the first
// face is the one named.
constexpr std::array CANDIDATES{
    Candidate{"msyh.ttc", "Microsoft YaHei"},
    Candidate{"Deng.ttf", "DengXian"},
    Candidate{"simhei.ttf", "SimHei"},
    Candidate{"simsun.ttc", "SimSun"},
};

std::string utf8_of(const wchar_t* wide) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string text(static_cast<std::size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
    return text;
}

std::string fonts_folder() {
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "C:\\Windows\\Fonts";
    return utf8_of(windows) + "\\Fonts";
}

}  // namespace

Result<FontFace> find_installed_face() {
    const std::string folder = fonts_folder();
    for (const Candidate& candidate : CANDIDATES) {
        FontFace face{folder + "\\" + candidate.file, 0, candidate.family};
        if (face_has_screen_glyphs(face)) return face;  // false for a missing file too
    }
    return Status::failure("no installed font has the Chinese glyphs of the game (looked for Microsoft YaHei, "
                           "DengXian, SimHei and SimSun in " + folder + "; TILORA_FONT may name a font file)");
}
