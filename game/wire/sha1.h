#pragma once
// SHA-1 (RFC 3174), for the WebSocket handshake's accept key only: nothing here relies on
// it being hard to collide.
#include <array>
#include <cstdint>
#include <string_view>

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view bytes);
