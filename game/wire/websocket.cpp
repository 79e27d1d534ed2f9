// WebSocket, the server's side.
//
//   websocket_accept, accept_upgrade   the opening handshake
//   websocket_frame*                   frames this side sends: whole and unmasked
//   WebSocketReader                    frames a client sends, checked byte by byte
#include "wire/websocket.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "wire/base64.h"
#include "wire/sha1.h"

namespace {

// Fixed by RFC 6455. The client computes the same hash from its key and drops the connection if
// the answer differs by a single byte.
constexpr std::string_view HANDSHAKE_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Before the upgrade the peer still speaks HTTP, so a refusal is an HTTP status; after it, fail()
// gives a WebSocket close code.
[[noreturn]] void refuse(const std::string& what) { throw HttpError(403, what); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds ASCII letters only, whatever the locale.
               const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

// Whether a comma-separated field value lists `token` (in any case).
bool lists_token(std::string_view value, std::string_view token) {
    // "keep-alive, Upgrade" is cut at the comma and trimmed to "keep-alive" and "Upgrade", and the
    // second matches "upgrade". Whole items are compared, so "upgrades" would not match.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (equal_ignoring_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A decimal number without sign or leading zeros, up to `max`; -1 otherwise.
int plain_number(std::string_view text, int max) {
    // Five digits are enough for 65535 and cannot overflow an int. "0" passes, "080" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return -1;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "80x" parses as 80 but stops before the x.
    if (error != std::errc() || end != text.data() + text.size() || value > max) return -1;
    return value;
}

// An IPv4 address as a browser writes it in Host: four numbers 0 to 255 without leading
// zeros, joined by dots.
bool is_dotted_quad(std::string_view text) {
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so "1.2.3.4.5" fails: its last part is "4.5",
        // which is not a plain number.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || plain_number(text.substr(0, dot), 255) < 0) return false;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

// Whether a Host field names this machine by number (or as localhost) on `port`; a browser
// leaves the port out for 80.
bool is_room_host(std::string_view host, int port) {
    const std::size_t colon = host.rfind(':');
    const std::string_view name = host.substr(0, colon);
    const int given = colon == std::string_view::npos ? 80 : plain_number(host.substr(colon + 1), 65535);
    return given == port && (name == "localhost" || is_dotted_quad(name));
}

void put_uint(std::string& out, std::uint64_t value, int bytes) {
    // Most significant byte first, as the protocol wants: 300 in two bytes is 0x01 0x2C.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The top bit of the four-bit opcode marks control frames, which may come between the fragments of
// a message.
bool is_control(WebSocketOpcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

// Codes a peer may put in its close frame (RFC 6455, section 7.4, and the IANA registry).
bool is_sendable_close_code(unsigned code) {
    // Leaves out 1004, which is reserved, and 1005, 1006 and 1015, which only describe a condition
    // locally and must not be sent.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

[[noreturn]] void fail(std::uint16_t code, const std::string& what) { throw WebSocketError(code, what); }

}  // namespace

// Hashes the key as the text received, not the 16 bytes it stands for. The 20-byte digest becomes
// 28 characters.
std::string websocket_accept(std::string_view key) {
    std::string text(key);
    text += HANDSHAKE_GUID;
    const Sha1Digest digest = sha1(text);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Either header is enough, so a half-complete handshake still counts as an upgrade and meets the
// checks of accept_upgrade.
bool wants_upgrade(const HttpRequest& request) {
    return request.header("upgrade") || request.header("sec-websocket-key");
}

// Returns the complete 101 response, or throws HttpError 403 at the first check that fails. After
// this response the connection carries frames only.
std::string accept_upgrade(const HttpRequest& request, int room_port) {
    if (request.method != "GET" || request.version != "HTTP/1.1") refuse("an upgrade that is not a GET of HTTP/1.1");
    if (!lists_token(request.header("upgrade").value_or(""), "websocket")) refuse("an upgrade to something else");
    if (!lists_token(request.header("connection").value_or(""), "upgrade"))
        refuse("an upgrade without Connection: Upgrade");
    // A missing header compares unequal too, so it is refused as well.
    if (request.header("sec-websocket-version") != "13") refuse("a WebSocket version other than 13");
    const std::string key = request.header("sec-websocket-key").value_or("");
    // Decoded only to check its length; the answer is made from `key` itself.
    const std::optional<std::string> nonce = base64_decode(key);
    if (!nonce || nonce->size() != 16) refuse("a WebSocket key that is not 16 bytes in base64");
    if (request.header("transfer-encoding") || request.header("content-length").value_or("0") != "0")
        refuse("an upgrade with a body");
    const std::optional<std::string> host = request.header("host");
    if (!host || !is_room_host(*host, room_port)) refuse("an upgrade for another host or port");
    if (request.header("origin") != "http://" + *host) refuse("an upgrade from a page of another origin");
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           websocket_accept(key) + "\r\n\r\n";
}

std::string websocket_frame_header(WebSocketOpcode opcode, std::size_t payload_length) {
    if (is_control(opcode) ? payload_length > MAX_CONTROL_PAYLOAD : payload_length > MAX_WEBSOCKET_MESSAGE)
        throw PacketError("a WebSocket frame longer than its kind allows");
    std::string header;
    // 0x80 marks the final fragment: each frame built here is a whole message.
    header.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    // The length takes its shortest form: up to 125 in this byte, up to 65535 as 126 and two
    // bytes, above that as 127 and eight. A payload of 300 gives 126, 0x01, 0x2C.
    if (payload_length < 126) {
        header.push_back(static_cast<char>(payload_length));
    } else if (payload_length <= 0xFFFF) {
        header.push_back(126);
        put_uint(header, payload_length, 2);
    } else {
        header.push_back(127);
        put_uint(header, payload_length, 8);
    }
    return header;
}

std::string websocket_frame(WebSocketOpcode opcode, std::string_view payload) {
    if (opcode == WebSocketOpcode::text && !is_valid_utf8(payload)) throw PacketError("text is not valid UTF-8");
    return websocket_frame_header(opcode, payload.size()) + std::string(payload);
}

std::string websocket_close_frame(std::uint16_t code) {
    std::string payload;
    put_uint(payload, code, 2);
    return websocket_frame(WebSocketOpcode::close, payload);
}

// Collects the header one byte at a time and returns true when it is complete, with `remaining_`,
// `mask_` and `mask_at_` ready for the payload. Each rule is checked as soon as its byte is there,
// so a bad frame fails before its payload is read.
bool WebSocketReader::take_header_byte(char byte) {
    header_.push_back(byte);
    const auto b0 = static_cast<std::uint8_t>(header_[0]);
    if (header_.size() == 1) {
        // These bits belong to extensions, and the handshake response agrees to none.
        if (b0 & 0x70) fail(close_code::protocol_error, "a WebSocket frame with a reserved bit set");
        fin_ = b0 & 0x80;
        opcode_ = static_cast<WebSocketOpcode>(b0 & 0x0F);
        switch (opcode_) {
            case WebSocketOpcode::continuation:
                // `in_message_` is true between a text frame without the final bit and the
                // continuation that ends it. Control frames leave it alone.
                if (!in_message_) fail(close_code::protocol_error, "a continuation frame outside a message");
                break;
            case WebSocketOpcode::text:
                if (in_message_) fail(close_code::protocol_error, "a new message inside a fragmented one");
                break;
            case WebSocketOpcode::binary: fail(close_code::unsupported_data, "a binary WebSocket message");
            case WebSocketOpcode::close:
            case WebSocketOpcode::ping:
            case WebSocketOpcode::pong:
                if (!fin_) fail(close_code::protocol_error, "a fragmented control frame");
                break;
            default: fail(close_code::protocol_error, "a WebSocket frame with a reserved opcode");
        }
        return false;
    }
    const auto b1 = static_cast<std::uint8_t>(header_[1]);
    if (header_.size() == 2) {
        if (!(b1 & 0x80)) fail(close_code::protocol_error, "an unmasked WebSocket frame");
        const unsigned short_length = b1 & 0x7F;
        // The markers 126 and 127 are over the limit too, so a control frame never has an extended
        // length.
        if (is_control(opcode_) && short_length > MAX_CONTROL_PAYLOAD)
            fail(close_code::protocol_error, "a control frame longer than 125 bytes");
        // Two fixed bytes, the extended length and the four mask bytes: 6, 8 or 14 in all. Until
        // this line `header_size_` is a provisional 2.
        header_size_ = 2 + (short_length == 126 ? 2 : short_length == 127 ? 8 : 0) + 4;
    }
    if (header_.size() < header_size_) return false;

    std::uint64_t length = b1 & 0x7F;
    const std::size_t extended = header_size_ - 6;
    if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = length << 8 | static_cast<std::uint8_t>(header_[2 + i]);
        // 126 is the smallest length that needs two bytes and 0x10000 the smallest that needs
        // eight.
        if (length < (extended == 2 ? 126u : 0x10000u))
            fail(close_code::protocol_error, "a WebSocket length not in its shortest form");
        if (length >> 63) fail(close_code::protocol_error, "a WebSocket length with its top bit set");
    }
    // Subtracting keeps a huge announced length from overflowing a sum. `message_` holds the
    // earlier fragments and passed this same check, so the difference cannot go below zero.
    if (!is_control(opcode_) && length > MAX_WEBSOCKET_MESSAGE - message_.size())
        fail(close_code::too_big, "a WebSocket message over 64 KiB");
    for (int i = 0; i < 4; ++i) mask_[i] = static_cast<std::uint8_t>(header_[header_size_ - 4 + i]);
    mask_at_ = 0;
    remaining_ = length;
    return true;
}

// Resets the header state first, ready for the next frame; `opcode_` and `fin_` keep their values
// for the switch.
void WebSocketReader::finish_frame(Input& input) {
    header_.clear();
    header_size_ = 2;
    in_payload_ = false;
    switch (opcode_) {
        case WebSocketOpcode::continuation:
        case WebSocketOpcode::text:
            in_message_ = !fin_;
            if (fin_) {
                // Checked on the whole message, because a fragment may end in the middle of a
                // character.
                if (!is_valid_utf8(message_)) fail(close_code::invalid_data, "a WebSocket text that is not UTF-8");
                input.messages.push_back(std::move(message_));
                // A moved-from string has no guaranteed content, and the next message must start
                // empty.
                message_.clear();
            }
            break;
        // A pong has to carry the ping's payload back unchanged.
        case WebSocketOpcode::ping: input.replies += websocket_frame(WebSocketOpcode::pong, control_); break;
        case WebSocketOpcode::close: {
            if (control_.size() == 1) fail(close_code::protocol_error, "a close frame with half a code");
            if (control_.size() >= 2) {
                // The code comes high byte first: 0x03 0xE8 is 1000.
                const unsigned code = static_cast<std::uint8_t>(control_[0]) << 8 | static_cast<std::uint8_t>(control_[1]);
                if (!is_sendable_close_code(code)) fail(close_code::protocol_error, "a close frame with a reserved code");
                if (!is_valid_utf8(std::string_view(control_).substr(2)))
                    fail(close_code::invalid_data, "a close reason that is not UTF-8");
                input.replies += websocket_close_frame(static_cast<std::uint16_t>(code));
            } else {
                input.replies += websocket_frame(WebSocketOpcode::close, "");
            }
            // From here on feed() ignores all further bytes, in this call and later ones.
            closed_ = true;
            break;
        }
        default: break;  // a pong: any byte from the peer shows it is there
    }
    control_.clear();
}

// Takes bytes as they come from the network, cut anywhere: the state in the members carries a
// half-read header or payload over to the next call. One call may yield several messages and
// replies, or none.
WebSocketReader::Input WebSocketReader::feed(std::string_view bytes) {
    Input input;
    std::size_t at = 0;
    while (!closed_ && at < bytes.size()) {
        if (!in_payload_) {
            if (!take_header_byte(bytes[at++])) continue;
            in_payload_ = true;
            // An empty payload is finished at once. Waiting for another byte would leave an empty
            // ping unanswered until the client sent something more.
            if (remaining_ > 0) continue;
        } else {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - at));
            // Separate buffers keep a ping between two fragments from mixing with the text.
            std::string& payload = is_control(opcode_) ? control_ : message_;
            const std::size_t start = payload.size();
            payload.append(bytes.substr(at, take));
            // Only the new bytes are unmasked. `mask_at_` runs on across calls: if the first piece
            // had 5 bytes, the next starts with mask_[1].
            for (std::size_t i = start; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ mask_[mask_at_++ & 3]);
            at += take;
            remaining_ -= take;
            if (remaining_ > 0) continue;
        }
        finish_frame(input);
    }
    if (closed_) input.closed = true;
    return input;
}
