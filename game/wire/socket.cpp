// What both platforms' sockets share.
#include "wire/socket.h"

std::string peer_text(std::uint32_t address, int port) {
    std::string text = "('";
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) text += '.';
    }
    return text + "', " + std::to_string(port) + ")";
}
