/*
 * Nearly every call here answers with a fixed value whatever it is given: the receiving, sending
 * and parsing calls with nullopt, the checks with true; write_json alone does work, returning the
 * value's own dump as text.
 */
#include "net/packet.h"
// Placeholder until the packet layer lands.
std::string Packet::create(std::string_view, std::string_view, long long, long long, const Json&) { return {}; }
std::optional<std::string> Packet::recv_exact(Socket&, std::size_t) { return std::nullopt; }
std::optional<Json> Packet::receive(Socket&) { return std::nullopt; }
std::optional<std::string> Packet::send(Socket&, std::string_view, const Json&, long long, long long) { return std::nullopt; }
std::string Packet::make_mid() { return {}; }
std::string write_json(const Json& v) { return v.dump(); }
std::optional<Json> parse_body(std::string_view) { return std::nullopt; }
bool is_valid_utf8(std::string_view) { return true; }
bool is_empty_value(const Json&) { return true; }
