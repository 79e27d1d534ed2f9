// Writes the game's icon files into a directory: tilora.svg and tilora-SIZE.png.
// Usage: make_icons DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "app/icon.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/tilora.svg", icon_svg());
    for (int size : {48, 128, 256}) ok = write(dir + "/tilora-" + std::to_string(size) + ".png", encode_png(size, size, render_icon(size))) && ok;
    return ok ? 0 : 1;
}
