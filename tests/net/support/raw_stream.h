#pragma once
// A raw peer on the wire: one connected TCP stream, at either end of a link, that writes
// bytes and reads length-framed packets independent of the game's own packet code, so
// tests see exactly what travels. Every read has a time limit.
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/support/raw_sockets.h"

#include <nlohmann/json.hpp>

namespace raw {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds READ_LIMIT{3000};
// "Nothing arrives" is judged over this span.
inline constexpr std::chrono::milliseconds QUIET{300};

inline std::string header(std::uint32_t length) {
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>(length >> 24);
    bytes[1] = static_cast<char>(length >> 16);
    bytes[2] = static_cast<char>(length >> 8);
    bytes[3] = static_cast<char>(length);
    return bytes;
}

inline std::string frame(std::string_view body) {
    return header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// A text as a JSON string; enough escaping for the names and messages the tests use.
inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// Envelopes carry a fixed mid; nobody reads it.
inline constexpr std::string_view FIXED_MID = "1700000000.000000_0a1b2c3d";

// An envelope in the wire's own text form.
inline std::string envelope(std::string_view type, std::string_view payload_text, std::string_view mid = FIXED_MID) {
    std::string body = "{\"mid\": \"";
    body += mid;
    body += "\", \"type\": \"";
    body += type;
    body += "\", \"seq\": 0, \"ack\": 0, \"payload\": ";
    body += payload_text;
    body += "}";
    return body;
}

// The same envelope built from JSON and written compactly.
inline std::string json_envelope(std::string_view type, const Json& payload) {
    return Json{{"mid", FIXED_MID}, {"type", type}, {"seq", 0}, {"ack", 0}, {"payload", payload}}.dump();
}

inline std::string join_payload(std::string_view id, std::string_view room) {
    return "{\"id\": " + quoted(id) + ", \"room\": " + quoted(room) + "}";
}

// One packet as received: its body bytes and their parse.
struct Received {
    std::string body;
    Json value;

    std::string type() const {
        return value.is_object() && value.contains("type") && value["type"].is_string() ? value["type"].get<std::string>()
                                                                                     : std::string();
    }
    Json payload() const { return value.is_object() && value.contains("payload") ? value["payload"] : Json(); }
    // The payload member's bytes exactly as written (it is the envelope's last member).
    std::string payload_text() const {
        constexpr std::string_view key = ", \"payload\": ";
        const auto at = body.find(key);
        if (at == std::string::npos || body.empty() || body.back() != '}') return {};
        const auto start = at + key.size();
        return body.substr(start, body.size() - 1 - start);
    }
    std::string mid() const { return value.is_object() && value.contains("mid") && value["mid"].is_string() ? value["mid"].get<std::string>()
                                                                                   : std::string(); }
    // The body with its mid text replaced by <any>, for comparing against fixtures.
    std::string without_mid() const {
        constexpr std::string_view key = "{\"mid\": \"";
        if (body.rfind(key, 0) != 0) return body;
        const auto end = body.find('"', key.size());
        if (end == std::string::npos) return body;
        return std::string(key) + "<any>" + body.substr(end);
    }
};

enum class ReadStatus { packet, closed, timeout };

struct ReadResult {
    ReadStatus status;
    Received packet;
};

// A descriptor that accept() gave, for a Stream to own.
struct Accepted {
    int fd;
};

class Stream {
public:
    // A loopback connection to `port`; throws when it cannot be made. A receive_buffer in
    // bytes, when given, is set before connecting so that the advertised window stays that
    // small. A source address, when given, stands for another machine: any 127.x.y.z
    // reaches the host over loopback.
    explicit Stream(int port, int receive_buffer = 0, const char* source = nullptr) {
        fd_ = rawsock::tcp_socket();
        if (fd_ < 0) throw std::runtime_error("socket: " + rawsock::error_text(rawsock::error()));
        if (receive_buffer > 0) rawsock::set_option(fd_, SOL_SOCKET, SO_RCVBUF, receive_buffer);
        if (source) {
            sockaddr_in from = rawsock::loopback_address(0);
            inet_pton(AF_INET, source, &from.sin_addr);
            if (rawsock::bind(fd_, from) != 0) fail(std::string("bind ") + source);
        }
        if (rawsock::connect(fd_, rawsock::loopback_address(port)) != 0) fail("connect");
        rawsock::set_option(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    }
    // The far end of a connection some other socket made, taken as it was accepted.
    explicit Stream(Accepted accepted) : fd_(accepted.fd) {}
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return fd_; }
    int local_port() const { return rawsock::local_port(fd_); }

    // False once the other end has gone (reset or closed); tests that expect that still go on.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const long put = rawsock::send(fd_, bytes.data(), bytes.size());
            if (put < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
    // The payload exactly as written.
    bool send(std::string_view type, std::string_view payload_text) { return write(frame(envelope(type, payload_text))); }
    // The payload as JSON, written compactly. Only a Json picks this: text converts to Json too.
    template <std::same_as<Json> Payload>
    bool send(std::string_view type, const Payload& payload) {
        return write(frame(json_envelope(type, payload)));
    }
    bool join(std::string_view id, std::string_view room) { return send("connect", join_payload(id, room)); }

    // The next packet, its body kept as received and parsed (a body that is not JSON gives a
    // discarded value). A limit of 0 takes only what has already arrived.
    ReadResult read(std::chrono::milliseconds limit = READ_LIMIT) {
        const auto deadline = Clock::now() + limit;
        if (const ReadStatus status = fill(4, deadline); status != ReadStatus::packet) return {status, {}};
        const std::uint32_t length = (std::uint32_t(std::uint8_t(buffer_[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(buffer_[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
        if (const ReadStatus status = fill(4 + std::size_t(length), deadline); status != ReadStatus::packet)
            return {status, {}};
        ReadResult result{ReadStatus::packet, {buffer_.substr(4, length), {}}};
        buffer_.erase(0, 4 + std::size_t(length));
        result.packet.value = Json::parse(result.packet.body, nullptr, false);
        return result;
    }

    // The next packet, or none when the time runs out or the stream ends first.
    std::optional<Received> next(std::chrono::milliseconds limit = READ_LIMIT) {
        ReadResult result = read(limit);
        if (result.status != ReadStatus::packet) return std::nullopt;
        return std::move(result.packet);
    }

    // True when no byte arrives and the stream stays open for the whole span.
    bool quiet_for(std::chrono::milliseconds span = QUIET) {
        return buffer_.empty() && read(span).status == ReadStatus::timeout;
    }

    // Skips whatever packets still come; true when the stream ends (or is reset) within the limit.
    bool closed_within(std::chrono::milliseconds limit = READ_LIMIT) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            const ReadStatus status = read(left).status;
            if (status == ReadStatus::closed) return true;
            if (status == ReadStatus::timeout) return false;
        }
    }

    // Ends both directions and wakes a thread blocked on this stream. Unlike close it leaves
    // the descriptor open, so another thread may call it.
    void shutdown() { rawsock::shutdown_both(fd_); }

    // No more bytes from this side; the other side stays readable.
    void half_close() { rawsock::shutdown_write(fd_); }

    // Drop the connection with a reset instead of an orderly end.
    void reset() {
        linger hard{1, 0};
        rawsock::set_option(fd_, SOL_SOCKET, SO_LINGER, hard);
        close();
    }

    void close() {
        if (fd_ >= 0) rawsock::close(fd_);
        fd_ = -1;
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        const int err = rawsock::error();
        close();
        throw std::runtime_error(what + ": " + rawsock::error_text(err));
    }

    ReadStatus fill(std::size_t want, Clock::time_point deadline) {
        char chunk[65536];
        while (buffer_.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int ready = rawsock::wait(fd_, false, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready <= 0) return ReadStatus::timeout;
            const long got = rawsock::recv(fd_, chunk, sizeof chunk);
            if (got <= 0) return ReadStatus::closed;  // end of stream, or reset
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return ReadStatus::packet;
    }

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace raw
