/*
 * Lookups on a parsed message that take a missing field as empty, and a trimmer for ASCII blanks.
 */
#include "net/envelope.h"

std::string type_of(const Json& data) {
    const auto it = data.find("type");
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& payload_of(const Json& data) {
    // Static because the caller gets a reference, which must outlive this call.
    static const Json empty = Json::object();
    const auto it = data.find("payload");
    if (it == data.end()) return empty;
    if (!it->is_object()) throw PacketError("payload 不是对象");
    return *it;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    // `last` is inclusive, hence the + 1: " ab " has first 1 and last 2, so length 2.
    return std::string(text.substr(first, last - first + 1));
}
