#pragma once
// A browser on the wire, written apart from the game's own HTTP and WebSocket code so that
// tests see exactly what travels: an HTTP request and its whole response, or a WebSocket
// upgrade followed by masked text frames out and the server's frames in.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/support/raw_stream.h"

namespace browser {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Response {
    std::string head;  // up to and including the blank line
    std::string body;
    bool closed = false;  // the server ended the stream after it

    int status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
    bool has(std::string_view line) const { return head.find(std::string(line) + "\r\n") != std::string::npos; }
};

// Everything the server sends until it closes the stream or the limit passes.
inline Response read_response(int fd, std::chrono::milliseconds limit = 3s) {
    std::string all;
    const auto deadline = Clock::now() + limit;
    Response response;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || rawsock::wait(fd, false, static_cast<int>(left.count())) <= 0) break;
        const long got = rawsock::recv(fd, chunk, sizeof chunk);
        if (got <= 0) {
            response.closed = true;
            break;
        }
        all.append(chunk, static_cast<std::size_t>(got));
    }
    const auto end = all.find("\r\n\r\n");
    response.head = end == std::string::npos ? all : all.substr(0, end + 4);
    response.body = end == std::string::npos ? "" : all.substr(end + 4);
    return response;
}

inline std::string upgrade_request(int port, std::string_view origin, std::string_view host = "") {
    const std::string host_text = host.empty() ? "127.0.0.1:" + std::to_string(port) : std::string(host);
    return "GET /ws HTTP/1.1\r\nHost: " + host_text +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nOrigin: " +
           std::string(origin) + "\r\n\r\n";
}

inline std::string own_origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// One frame as a browser sends it: masked, unless told otherwise.
inline std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true) {
    std::string frame(1, static_cast<char>(first_byte));
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    const std::size_t n = payload.size();
    if (n < 126) {
        frame.push_back(static_cast<char>(mask_bit | n));
    } else if (n < 65536) {
        frame.push_back(static_cast<char>(mask_bit | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(std::uint64_t(n) >> shift));
    }
    const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
    if (masked) frame.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) frame.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
    return frame;
}

struct Frame {
    std::uint8_t opcode = 0;
    std::string payload;
};

// A browser's WebSocket connection to the room.
class Socket {
public:
    explicit Socket(int port) : stream_(port) {}

    raw::Stream& stream() { return stream_; }

    // Sends the upgrade and reads the response head; the status it gave.
    int upgrade(int port, std::string_view origin) {
        stream_.write(upgrade_request(port, origin));
        if (!fill_until("\r\n\r\n", Clock::now() + 3s)) return 0;
        const auto end = buffer_.find("\r\n\r\n") + 4;
        head_ = buffer_.substr(0, end);
        buffer_.erase(0, end);
        return std::stoi(head_.substr(9, 3));
    }
    const std::string& head() const { return head_; }

    bool send_text(std::string_view text) { return stream_.write(client_frame(0x81, text)); }
    bool join(std::string_view id, std::string_view room) {
        return send_text(raw::envelope("connect", raw::join_payload(id, room)));
    }

    // The next frame of any kind, or nullopt when none came in time or the stream ended.
    std::optional<Frame> frame(std::chrono::milliseconds limit = 3s) {
        const auto deadline = Clock::now() + limit;
        if (!fill(2, deadline)) return std::nullopt;
        std::size_t length = std::uint8_t(buffer_[1]) & 0x7F, at = 2;
        if (length == 126) {
            if (!fill(4, deadline)) return std::nullopt;
            length = (std::size_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
            at = 4;
        } else if (length == 127) {
            if (!fill(10, deadline)) return std::nullopt;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | std::uint8_t(buffer_[i]);
            at = 10;
        }
        if (!fill(at + length, deadline)) return std::nullopt;
        Frame frame{static_cast<std::uint8_t>(buffer_[0] & 0x0F), buffer_.substr(at, length)};
        buffer_.erase(0, at + length);
        return frame;
    }
    // The next text message as a packet would carry it, skipping control frames.
    std::optional<raw::Received> next(std::chrono::milliseconds limit = 3s) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            std::optional<Frame> got = frame(std::max(left, 0ms));
            if (!got) return std::nullopt;
            if (got->opcode != 0x1) continue;
            raw::Received received{got->payload, raw::Json::parse(got->payload, nullptr, false)};
            return received;
        }
    }
    // True when the stream ends within the limit, whatever frames come before.
    bool closed_within(std::chrono::milliseconds limit = 3s) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!fill(buffer_.size() + 1, Clock::now() + left)) return ended_;
            buffer_.clear();
        }
        return false;
    }

private:
    bool fill(std::size_t want, Clock::time_point deadline) {
        char chunk[65536];
        while (buffer_.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || rawsock::wait(stream_.fd(), false, static_cast<int>(left.count())) <= 0)
                return false;
            const long got = rawsock::recv(stream_.fd(), chunk, sizeof chunk);
            if (got <= 0) {
                ended_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }
    bool fill_until(std::string_view marker, Clock::time_point deadline) {
        while (buffer_.find(marker) == std::string::npos)
            if (!fill(buffer_.size() + 1, deadline)) return false;
        return true;
    }

    raw::Stream stream_;
    std::string buffer_;
    std::string head_;
    bool ended_ = false;
};

}  // namespace browser
