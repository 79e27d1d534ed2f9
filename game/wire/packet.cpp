// Packets: building and writing them, reading them back, and the one JSON text form.
//
//   write_json      the writer (nlohmann's dump differs in separators and escapes)
//   parse_body      the reader's checks in order: UTF-8, a pre-scan for depth and NUL, JSON
//   Packet          create, send, recv_exact, receive, make_mid
#include "wire/packet.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "base/screen_texts.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_integer(std::string& out, auto number) {
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    out.append(buffer.data(), result.ptr);
}

// The caller has checked that text is valid UTF-8.
void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes copied as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '\b': out.push_back('b'); break;
            case '\f': out.push_back('f'); break;
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out.append("u00");
                out.push_back(HEX_DIGITS[c >> 4]);
                out.push_back(HEX_DIGITS[c & 0xF]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_text(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) throw PacketError("text is not valid UTF-8");
    append_quoted(out, text);
}

void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out.append("null"); return;
        case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_integer: append_integer(out, value.get<Json::number_integer_t>()); return;
        case Json::value_t::number_unsigned: append_integer(out, value.get<Json::number_unsigned_t>()); return;
        case Json::value_t::number_float: {
            // nlohmann would write NaN and infinities as null, silently changing the value.
            if (!std::isfinite(value.get<Json::number_float_t>()))
                throw PacketError("a number that is not finite has no JSON text form");
            out.append(value.dump());
            return;
        }
        case Json::value_t::string: append_text(out, value.get_ref<const Json::string_t&>()); return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& element : value) {
                if (!first) out.append(", ");
                first = false;
                append_json(out, element);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!first) out.append(", ");
                first = false;
                append_text(out, key);
                out.append(": ");
                append_json(out, member);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    throw PacketError("value has no JSON text form");
}

// False for a body that is too deeply nested, by counting brackets outside texts (exact
// for valid JSON; anything else the parser refuses anyway), or that holds a NUL byte,
// which nlohmann takes for the end of the input and so would accept "{}\0junk".
bool passes_prescan(std::string_view body) {
    int depth = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\0') return false;
        if (in_text) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > Packet::MAX_DEPTH) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::mt19937& mid_engine() {
    thread_local std::mt19937 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937(seed);
    }();
    return engine;
}

}  // namespace

std::string write_json(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

Json parse_body(std::string_view body) {
    if (!is_valid_utf8(body)) throw PacketError("packet body is not valid UTF-8");
    // The parser itself copes with any depth, but copying, comparing or writing the value
    // later recurses once per level.
    if (!passes_prescan(body)) throw NoMessage("packet body is not JSON or nests too deep");
    // A byte order mark is no JSON white space; nlohmann would skip it.
    if (body.starts_with("\xEF\xBB\xBF")) throw NoMessage("packet body starts with a byte order mark");
    Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw NoMessage("packet body is not JSON");
    return value;
}

bool is_empty_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return true;
        case Json::value_t::boolean: return !value.get<bool>();
        case Json::value_t::number_integer: return value.get<Json::number_integer_t>() == 0;
        case Json::value_t::number_unsigned: return value.get<Json::number_unsigned_t>() == 0;
        case Json::value_t::number_float: return value.get<Json::number_float_t>() == 0.0;
        case Json::value_t::string: return value.get_ref<const Json::string_t&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return value.empty();
        case Json::value_t::binary: return value.get_binary().empty();
    }
    return false;
}

namespace {

// The envelope written member by member rather than built as a Json, which would copy the
// payload; `append_payload` writes the payload's text in place. This is everything after
// the mid.
template <class AppendPayload>
void append_after_mid(std::string& packet, std::string_view msg_type, long long seq, long long ack,
                      AppendPayload append_payload) {
    packet.append(", \"type\": ");
    append_text(packet, msg_type);
    packet.append(", \"seq\": ");
    append_integer(packet, seq);
    packet.append(", \"ack\": ");
    append_integer(packet, ack);
    packet.append(", \"payload\": ");
    append_payload(packet);
    packet.push_back('}');
}

void write_length(std::string& packet, std::size_t length) {
    if (length > 0xFFFFFFFFu) throw PacketError("packet body too long for its length field");
    for (std::size_t i = 0; i < Packet::HEADER_SIZE; ++i)
        packet[i] = static_cast<char>((length >> (8 * (Packet::HEADER_SIZE - 1 - i))) & 0xFF);
}

// The length header and the envelope up to and including its mid; `rest` bytes are to
// follow it.
std::string head_to_mid(std::string_view mid, std::size_t rest, std::size_t capacity) {
    std::string packet(Packet::HEADER_SIZE, '\0');
    packet.reserve(capacity);
    packet.append("{\"mid\": ");
    append_text(packet, mid);
    write_length(packet, packet.size() - Packet::HEADER_SIZE + rest);
    return packet;
}

template <class AppendPayload>
std::string envelope(std::string_view mid, std::string_view msg_type, long long seq, long long ack,
                     std::size_t payload_hint, AppendPayload append_payload) {
    std::string packet = head_to_mid(mid, 0, Packet::HEADER_SIZE + 96 + mid.size() + msg_type.size() + payload_hint);
    append_after_mid(packet, msg_type, seq, ack, append_payload);
    write_length(packet, packet.size() - Packet::HEADER_SIZE);  // known only now
    return packet;
}

}  // namespace

std::string Packet::create(std::string_view mid, std::string_view msg_type, long long seq, long long ack,
                           const Json& payload) {
    return envelope(mid, msg_type, seq, ack, 0, [&](std::string& packet) { append_json(packet, payload); });
}

PacketCopies::PacketCopies(std::string_view msg_type, long long seq, long long ack, std::string_view payload_text) {
    std::string body;
    body.reserve(96 + msg_type.size() + payload_text.size());
    append_after_mid(body, msg_type, seq, ack, [&](std::string& out) { out.append(payload_text); });
    // Every mid has the same length, so one stands for all the copies: none may pass the
    // limit at which peers refuse a packet.
    if (head_to_mid(Packet::make_mid(), 0, 0).size() - Packet::HEADER_SIZE + body.size() > Packet::MAX_BODY_SIZE)
        throw PacketError(texts::PACKET_TOO_LONG_PREFIX + std::to_string(Packet::MAX_BODY_SIZE / 1024) + " KiB");
    body_ = std::make_shared<const std::string>(std::move(body));
}

std::string PacketCopies::head(std::string_view mid) const {
    return head_to_mid(mid, body_->size(), Packet::HEADER_SIZE + 16 + mid.size());
}

std::string Packet::recv_exact(Socket& sock, std::size_t n) {
    std::string bytes(n, '\0');
    std::size_t held = 0;
    while (held < n) {
        const std::size_t got = sock.read_some(bytes.data() + held, n - held);
        if (got == 0) throw NoMessage("the peer closed the stream");
        held += got;
    }
    return bytes;
}

std::uint32_t Packet::body_length(std::string_view header) {
    std::uint32_t length = 0;
    for (const char byte : header) length = (length << 8) | static_cast<unsigned char>(byte);
    if (length == 0 || length > MAX_BODY_SIZE) throw NoMessage("packet length out of range");
    return length;
}

Json Packet::receive(Socket& sock) {
    const std::uint32_t length = body_length(recv_exact(sock, HEADER_SIZE));
    return parse_body(recv_exact(sock, length));
}

std::string Packet::send(Socket& sock, std::string_view msg_type, const Json& payload, long long seq, long long ack) {
    std::string mid = make_mid();
    const std::string packet = create(mid, msg_type, seq, ack, payload);
    // One write for header and body: two small writes meet Nagle and delayed acks.
    sock.write_all(packet.data(), packet.size());
    return mid;
}

std::string Packet::make_mid() {
    using namespace std::chrono;
    const long long micros = round<microseconds>(system_clock::now().time_since_epoch()).count();
    const long long magnitude = micros < 0 ? -micros : micros;
    std::string mid;
    if (micros < 0) mid.push_back('-');
    append_integer(mid, magnitude / 1'000'000);
    mid.push_back('.');
    std::array<char, 6> fraction;
    long long rest = magnitude % 1'000'000;
    for (int i = 5; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
    mid.append(fraction.data(), fraction.size());
    mid.push_back('_');
    const std::uint32_t bits = static_cast<std::uint32_t>(mid_engine()());
    for (int shift = 28; shift >= 0; shift -= 4) mid.push_back(HEX_DIGITS[(bits >> shift) & 0xF]);
    return mid;
}
