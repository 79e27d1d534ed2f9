#pragma once
// Reading the envelope of a received message, and trimming typed texts.
#include <string>
#include <string_view>

#include "net/packet.h"

// The "type" text, or "" when it is missing or not a text.
std::string type_of(const Json& data);
// The "payload" object; {} when missing. Throws PacketError when it is not an object.
const Json& payload_of(const Json& data);
// `text` without white space at either end.
std::string trimmed(std::string_view text);
