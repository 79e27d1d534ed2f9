#pragma once
// A peer that speaks the host's wire protocol byte by byte, independent of the game's own
// packet code, so tests see exactly what travels. Every read has a time limit.
#include <algorithm>
#include <chrono>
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

// An envelope in the wire's own text form, with a fixed mid (nobody reads it).
inline std::string envelope(std::string_view type, std::string_view payload_text,
                            std::string_view mid = "1700000000.000000_0a1b2c3d") {
    std::string body = "{\"mid\": \"";
    body += mid;
    body += "\", \"type\": \"";
    body += type;
    body += "\", \"seq\": 0, \"ack\": 0, \"payload\": ";
    body += payload_text;
    body += "}";
    return body;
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

class RawClient {
public:
    // A receive_buffer in bytes, when given, is set before connecting so that the
    // advertised window stays that small.
    explicit RawClient(int port, int receive_buffer = 0) {
        fd_ = rawsock::tcp_socket();
        if (fd_ < 0) throw std::runtime_error("socket: " + rawsock::error_text(rawsock::error()));
        if (receive_buffer > 0) rawsock::set_option(fd_, SOL_SOCKET, SO_RCVBUF, receive_buffer);
        if (rawsock::connect(fd_, rawsock::loopback_address(port)) != 0) {
            const int err = rawsock::error();
            rawsock::close(fd_);
            fd_ = -1;
            throw std::runtime_error("connect: " + rawsock::error_text(err));
        }
        rawsock::set_option(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }
    int local_port() const { return rawsock::local_port(fd_); }

    // False once the server has gone (reset or closed); tests that expect that still go on.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const long put = rawsock::send(fd_, bytes.data(), bytes.size());
            if (put < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
    bool send(std::string_view type, std::string_view payload_text) { return write(frame(envelope(type, payload_text))); }
    bool join(std::string_view id, std::string_view room) { return send("connect", join_payload(id, room)); }

    // A limit of 0 takes only what has already arrived.
    ReadResult read(std::chrono::milliseconds limit = READ_LIMIT) {
        ReadResult result{ReadStatus::packet, {}};
        std::optional<std::string> body = next_body(limit);
        if (!body) return {status_, {}};
        result.packet.body = std::move(*body);
        result.packet.value = Json::parse(result.packet.body, nullptr, false);
        return result;
    }

    // The next body's bytes, unparsed; none on time-out or end of stream.
    std::optional<std::string> next_body(std::chrono::milliseconds limit = READ_LIMIT) {
        const auto deadline = Clock::now() + limit;
        if (!fill(4, deadline)) return std::nullopt;
        const std::uint32_t length = (std::uint32_t(std::uint8_t(buffer_[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(buffer_[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
        if (!fill(4 + std::size_t(length), deadline)) return std::nullopt;
        std::string body = buffer_.substr(4, length);
        buffer_.erase(0, 4 + std::size_t(length));
        return body;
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

    // Skips whatever packets still come; true when the stream ends within the limit.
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

    // No more bytes from this side; the server's side stays readable.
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
    bool fill(std::size_t want, Clock::time_point deadline) {
        char chunk[65536];
        while (buffer_.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int ready = rawsock::wait(fd_, false, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready <= 0) {
                status_ = ReadStatus::timeout;
                return false;
            }
            const long got = rawsock::recv(fd_, chunk, sizeof chunk);
            if (got <= 0) {  // end of stream, or reset
                status_ = ReadStatus::closed;
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
    ReadStatus status_ = ReadStatus::timeout;
};

}  // namespace raw
