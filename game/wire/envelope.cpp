/*
 * Picks type and payload out of a message; payload_of returns a reference, into `data` or to a
 * shared empty object, so `data` must outlive its use.
 */
#include "wire/envelope.h"

#include "base/screen_texts.h"

std::string type_of(const Json& data) {
    const auto it = data.find("type");
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& payload_of(const Json& data) {
    static const Json empty = Json::object();
    const auto it = data.find("payload");
    if (it == data.end()) return empty;
    if (!it->is_object()) throw PacketError(texts::PAYLOAD_NOT_OBJECT);
    return *it;
}
