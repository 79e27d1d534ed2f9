#pragma once
// WebSocket (RFC 6455) on the room's port, the server's side: the opening handshake's
// checks and answer, and the framing. Each message of the wire travels as one text message
// holding exactly the JSON body its packet would hold.
//
// The reader takes what the peer sends in full before any of it is used, and ends the
// connection (WebSocketError) on the first frame the server does not take: an unmasked
// frame, a reserved bit or opcode, a binary message (the wire carries text only), a
// message or a fragmented message past MAX_MESSAGE (refused as soon as its frame header
// says so, so nothing past the cap is ever buffered), a text that is not strict UTF-8, a
// length not in its shortest form, a control frame that is fragmented or longer than 125
// bytes, or a close frame with a code a peer may not send. No extension or subprotocol is
// ever agreed, so every frame has its reserved bits clear.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/http.h"
#include "wire/packet.h"

// Sec-WebSocket-Accept for a client's key: base64 of the SHA-1 of the key and RFC 6455's
// GUID.
std::string websocket_accept(std::string_view key);

// Whether a request asks to switch protocols: it has an Upgrade field or a WebSocket key.
// Such a request gets accept_upgrade's answer and never a file.
bool wants_upgrade(const HttpRequest& request);
// The "101 Switching Protocols" response to a WebSocket upgrade for the room on
// `room_port`. Throws HttpError(403) unless the request is a GET of HTTP/1.1 with
// "Upgrade: websocket", a Connection field listing "upgrade", "Sec-WebSocket-Version: 13",
// a key of 16 bytes in base64, no body, a Host that is a numeric IPv4 address or
// "localhost" with the room's port, and an Origin of exactly "http://" and that Host.
// A page served elsewhere has another Origin, and one that renamed itself to reach this
// machine (DNS rebinding) has a Host that is a name: both are refused.
std::string accept_upgrade(const HttpRequest& request, int room_port);

enum class WebSocketOpcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close codes this side sends (RFC 6455, section 7.4.1).
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t unsupported_data = 1003;
inline constexpr std::uint16_t invalid_data = 1007;
inline constexpr std::uint16_t too_big = 1009;
}  // namespace close_code

// A frame the server does not take. The connection ends; websocket_close_frame(code())
// may be sent first, to tell the peer why.
class WebSocketError : public PacketError {
public:
    WebSocketError(std::uint16_t code, const std::string& what) : PacketError(what), code_(code) {}
    std::uint16_t code() const { return code_; }

private:
    std::uint16_t code_;
};

// The longest message either way: a packet's largest body.
inline constexpr std::size_t MAX_WEBSOCKET_MESSAGE = Packet::MAX_BODY_SIZE;
// A control frame's payload is at most this long.
inline constexpr std::size_t MAX_CONTROL_PAYLOAD = 125;

// The header of one whole, unmasked frame (a server's) of `payload_length` bytes: what goes
// before a payload whose bytes are shared, as a PacketCopies body is. Throws PacketError
// for a length the opcode does not allow (past MAX_WEBSOCKET_MESSAGE, or past
// MAX_CONTROL_PAYLOAD for a control frame).
std::string websocket_frame_header(WebSocketOpcode opcode, std::size_t payload_length);
// The header and the payload: one text message is websocket_frame(text, body). Throws as
// websocket_frame_header does, and PacketError for a text that is not valid UTF-8.
std::string websocket_frame(WebSocketOpcode opcode, std::string_view payload);
// A close frame with a code and no reason.
std::string websocket_close_frame(std::uint16_t code);

// The frames a client sends, read incrementally: whatever way the bytes were cut, the
// same messages come out.
class WebSocketReader {
public:
    struct Input {
        // Whole text messages in order, each strict UTF-8 and at most MAX_WEBSOCKET_MESSAGE
        // bytes.
        std::vector<std::string> messages;
        // Frames to send back, in order: a pong for each ping, and the close frame that
        // answers the peer's.
        std::string replies;
        // The peer sent its close frame: nothing after it is read.
        bool closed = false;
    };

    // Reads `bytes`, the next ones of the stream. Throws WebSocketError at the first frame
    // it does not take; what the bytes before it completed is lost with the connection.
    // Once closed, further bytes are ignored.
    Input feed(std::string_view bytes);
    bool closed() const { return closed_; }
    // Bytes held between feeds: a message's fragments so far and a frame not yet whole.
    // Never more than MAX_WEBSOCKET_MESSAGE + MAX_CONTROL_PAYLOAD + 14.
    std::size_t held() const { return header_.size() + message_.size() + control_.size(); }

private:
    // Checks a frame header as far as it has come; true once it is whole.
    bool take_header_byte(char byte);
    void finish_frame(Input& input);

    std::string header_;  // the current frame's header, up to 14 bytes
    std::size_t header_size_ = 2;  // what the header will hold, once its second byte came
    bool fin_ = false;
    WebSocketOpcode opcode_ = WebSocketOpcode::continuation;
    std::uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
    bool in_payload_ = false;
    std::uint8_t mask_[4] = {};
    std::size_t mask_at_ = 0;
    bool in_message_ = false;  // a fragmented text message has begun
    std::string message_;
    std::string control_;
    bool closed_ = false;
};
