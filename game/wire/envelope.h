#pragma once
// Reading the envelope of a received message.
#include <string>
#include <string_view>

#include "wire/packet.h"

// The "type" text, or "" when it is missing or not a text.
std::string type_of(const Json& data);
// The "payload" object; {} when missing. Throws PacketError when it is not an object.
const Json& payload_of(const Json& data);
