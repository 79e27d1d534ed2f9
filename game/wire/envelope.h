#pragma once
// Reading the envelope of a received message.
#include <string>
#include <string_view>

#include "wire/packet.h"

// The types of the messages peers exchange.
namespace message_type {
inline constexpr const char* CONNECT = "connect";  // a join request; the host's admission and room updates
inline constexpr const char* CONTENT = "content";  // a state snapshot
inline constexpr const char* EXIT = "exit";        // a leave request; the host's room update after a leave
inline constexpr const char* KILL = "kill";        // the host refuses a join or closes the room
inline constexpr const char* BROADCAST = "broadcast";  // a host message that names no type of its own
}  // namespace message_type

// The "type" text, or "" when it is missing or not a text.
std::string type_of(const Json& data);
// The "payload" object; {} when missing. Throws PacketError when it is not an object.
const Json& payload_of(const Json& data);
