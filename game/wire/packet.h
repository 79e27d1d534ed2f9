#pragma once
// Packets: a 4-byte big-endian body length, then the envelope as UTF-8 JSON text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "wire/socket.h"

using Json = nlohmann::ordered_json;

// A body that is not valid UTF-8, a value that cannot be written as JSON text, or bytes
// that are not what a message of the wire says it is.
class PacketError : public NetError {
public:
    using NetError::NetError;
};

// The stream gave no message: the peer closed it, or sent a length out of range or a body
// that is not JSON. Readers take it as the connection's end, without a word.
class NoMessage : public NetError {
public:
    using NetError::NetError;
};

class Packet {
public:
    static constexpr std::size_t HEADER_SIZE = 4;
    static constexpr std::uint32_t MAX_BODY_SIZE = 65536;
    // Deeper bodies are refused like any invalid JSON: copying or dumping them recurses.
    static constexpr int MAX_DEPTH = 64;

    static std::string create(std::string_view mid, std::string_view msg_type, long long seq, long long ack,
                              const Json& payload);
    // Exactly n bytes. Throws NoMessage when the peer closes first, NetError when the read
    // fails.
    static std::string recv_exact(Socket& sock, std::size_t n);
    // The body length a header gives; NoMessage when it is 0 or past MAX_BODY_SIZE.
    static std::uint32_t body_length(std::string_view header);
    // The next packet's value. Throws NoMessage for "no message", PacketError for a body
    // that is not strict UTF-8 and NetError when the read fails.
    static Json receive(Socket& sock);
    // The packet's mid once it is written in full. Throws PacketError when the packet
    // cannot be built and NetError when the write failed.
    static std::string send(Socket& sock, std::string_view msg_type, const Json& payload, long long seq = 0,
                            long long ack = 0);
    static std::string make_mid();
};

// One message for many connections, each copy with its own mid. Everything after the mid
// is written once and shared by the copies; head(mid) followed by body() is the packet
// create makes of the same payload.
class PacketCopies {
public:
    // Throws PacketError when the packet cannot be built or would be longer than a peer
    // takes.
    PacketCopies(std::string_view msg_type, long long seq, long long ack, std::string_view payload_text);
    // The length header and the envelope up to and including the mid.
    std::string head(std::string_view mid) const;
    const std::shared_ptr<const std::string>& body() const { return body_; }

private:
    std::shared_ptr<const std::string> body_;
};

// The one JSON text form of the wire: ", " and ": ", no line breaks, raw UTF-8.
std::string write_json(const Json& value);
// A received body after its length was accepted. Throws NoMessage for invalid JSON (or too
// deep) and PacketError for invalid UTF-8.
Json parse_body(std::string_view body);
// null, false, 0, "", [] and {}.
bool is_empty_value(const Json& value);
