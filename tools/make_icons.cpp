// Writes the game's icon files into a directory: tilora.svg, tilora-SIZE.png and
// tilora.ico (the Windows resource, holding the same PNG images).
// Usage: make_icons DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/icon.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// An icon directory whose entries are PNG images, which Windows reads since Vista.
std::string ico_of(const std::vector<std::pair<int, std::string>>& images) {
    std::string out;
    const auto put16 = [&](unsigned v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8 & 0xFF); };
    const auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    put16(0);
    put16(1);
    put16(static_cast<unsigned>(images.size()));
    auto offset = static_cast<unsigned>(6 + 16 * images.size());
    for (const auto& [size, png] : images) {
        out += static_cast<char>(size >= 256 ? 0 : size);  // 0 stands for 256
        out += static_cast<char>(size >= 256 ? 0 : size);
        put16(0);   // palette size and reserved byte
        put16(1);   // colour planes
        put16(32);  // bits per pixel
        put32(static_cast<unsigned>(png.size()));
        put32(offset);
        offset += static_cast<unsigned>(png.size());
    }
    for (const auto& image : images) out += image.second;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/tilora.svg", icon_svg());
    std::vector<std::pair<int, std::string>> pngs;
    for (int size : {16, 32, 48, 128, 256}) pngs.emplace_back(size, encode_png(size, size, render_icon(size)));
    for (const auto& [size, png] : pngs)
        if (size >= 48) ok = write(dir + "/tilora-" + std::to_string(size) + ".png", png) && ok;
    ok = write(dir + "/tilora.ico", ico_of(pngs)) && ok;
    return ok ? 0 : 1;
}
