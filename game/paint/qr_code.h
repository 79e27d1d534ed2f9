#pragma once
// A QR code's modules for a short text, such as the address a phone opens to join a room.
// Drawing it (with the four-module quiet zone round it that readers need) is the painter's.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct QrMatrix {
    int size = 0;  // modules per side: 21 to 177
    std::vector<std::uint8_t> modules;  // size × size, row by row; 1 is dark

    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x] != 0; }
};

// The text's bytes at medium error correction (about 15% of the symbol may be lost), in the
// smallest version that holds them; nullopt for a text too long for any.
std::optional<QrMatrix> qr_code(std::string_view text);
