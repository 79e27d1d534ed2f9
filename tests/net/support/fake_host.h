#pragma once
// Loopback stand-ins for the far end of a client's link: a host that answers with chosen
// bytes, a bare connection that speaks packets to a real server, and a port whose accept
// queue is full. Packets are framed here with nlohmann's writer, not the game's, and every
// read has a time limit.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/support/raw_sockets.h"

namespace loopback {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr milliseconds READ_LIMIT{3000};
// "Nothing arrives" is judged over this span.
inline constexpr milliseconds QUIET{300};

inline std::string frame(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    return bytes.append(body);
}

inline std::string envelope(std::string_view type, const Json& payload) {
    return Json{{"mid", "1700000000.000000_0a1b2c3d"}, {"type", type}, {"seq", 0}, {"ack", 0}, {"payload", payload}}
        .dump();
}

inline std::string packet(std::string_view type, const Json& payload) { return frame(envelope(type, payload)); }

using rawsock::loopback_address;

inline int bound_port(int fd) { return rawsock::local_port(fd); }

// A port nobody listens on right now. Another process may take it before it is used, so
// callers that bind it retry.
inline int free_port() {
    const int fd = rawsock::tcp_socket();
    if (fd < 0) throw std::runtime_error("socket failed");
    const bool ok = rawsock::bind(fd, loopback_address(0)) == 0;
    const int port = ok ? bound_port(fd) : -1;
    rawsock::close(fd);
    if (port <= 0) throw std::runtime_error("no free port");
    return port;
}

inline int listen_loopback(int backlog) {
    const int fd = rawsock::tcp_socket();
    if (fd < 0) throw std::runtime_error("socket failed");
    if (rawsock::bind(fd, loopback_address(0)) != 0 || rawsock::listen(fd, backlog) != 0) {
        rawsock::close(fd);
        throw std::runtime_error("listen failed");
    }
    return fd;
}

// One connected stream, read packet by packet with a time limit.
class Stream {
public:
    enum class Read { packet, closed, timeout };

    explicit Stream(int fd) : fd_(fd) {}
    ~Stream() { rawsock::close(fd_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return fd_; }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const long put = rawsock::send(fd_, bytes.data(), bytes.size());
            if (put < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
    bool send(std::string_view type, const Json& payload) { return write(packet(type, payload)); }

    // The next body, parsed; a body that is not JSON gives a discarded value.
    Read read(Json& out, milliseconds limit = READ_LIMIT) {
        const auto deadline = Clock::now() + limit;
        if (Read r = fill(4, deadline); r != Read::packet) return r;
        const std::uint32_t length = (std::uint32_t(std::uint8_t(buffer_[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(buffer_[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
        if (Read r = fill(4 + std::size_t(length), deadline); r != Read::packet) return r;
        out = Json::parse(buffer_.substr(4, length), nullptr, false);
        buffer_.erase(0, 4 + std::size_t(length));
        return Read::packet;
    }

    std::optional<Json> next(milliseconds limit = READ_LIMIT) {
        Json value;
        if (read(value, limit) != Read::packet) return std::nullopt;
        return value;
    }

    // True when no byte arrives and the stream stays open for the whole span.
    bool quiet_for(milliseconds span = QUIET) {
        Json ignored;
        return buffer_.empty() && read(ignored, span) == Read::timeout;
    }

    // Skips packets; true once the other end has closed (or reset) within the limit.
    bool closed_within(milliseconds limit = READ_LIMIT) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            Json ignored;
            const Read r = read(ignored, left);
            if (r == Read::closed) return true;
            if (r == Read::timeout) return false;
        }
    }

    // Wakes a thread blocked on this stream; the descriptor stays open until destruction.
    void shutdown() { rawsock::shutdown_both(fd_); }

private:
    Read fill(std::size_t want, Clock::time_point deadline) {
        char chunk[8192];
        while (buffer_.size() < want) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            const int ready = rawsock::wait(fd_, false, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready <= 0) return Read::timeout;
            const long got = rawsock::recv(fd_, chunk, sizeof chunk);
            if (got <= 0) return Read::closed;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
        return Read::packet;
    }

    int fd_;
    std::string buffer_;
};

// A blocking loopback connection to `port`; throws when it is refused.
inline std::unique_ptr<Stream> connect_to(int port) {
    const int fd = rawsock::tcp_socket();
    if (fd < 0) throw std::runtime_error("socket failed");
    if (rawsock::connect(fd, loopback_address(port)) != 0) {
        const int err = rawsock::error();
        rawsock::close(fd);
        throw std::runtime_error("connect: " + rawsock::error_text(err));
    }
    return std::make_unique<Stream>(fd);
}

// A host that runs `script` on every connection it accepts, one after the other, on its own
// thread. The connection stays open after the script returns, for the test to go on with.
class FakeHost {
public:
    using Script = std::function<void(Stream&)>;

    explicit FakeHost(Script script) : script_(std::move(script)), listener_(listen_loopback(8)) {
        port_ = bound_port(listener_);
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~FakeHost() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
            for (auto& stream : streams_) stream->shutdown();
        }
        rawsock::shutdown_both(listener_);
        thread_.join();
        rawsock::close(listener_);
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    int port() const { return port_; }

    // The n-th accepted connection (from 0) once its script has returned; null if that does
    // not happen within the limit.
    Stream* connection(std::size_t n, milliseconds limit = READ_LIMIT) {
        std::unique_lock guard(mutex_);
        if (!scripted_.wait_for(guard, limit, [&] { return done_ > n; })) return nullptr;
        return streams_[n].get();
    }

private:
    void accept_loop() {
        for (;;) {
            const int fd = rawsock::accept(listener_);
            Stream* stream = nullptr;
            {
                std::lock_guard guard(mutex_);
                if (fd < 0 || stopping_) {
                    if (fd >= 0) rawsock::close(fd);
                    return;
                }
                streams_.push_back(std::make_unique<Stream>(fd));
                stream = streams_.back().get();
            }
            try {
                script_(*stream);
            } catch (...) {
            }
            std::lock_guard guard(mutex_);
            ++done_;
            scripted_.notify_all();
        }
    }

    Script script_;
    int listener_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable scripted_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::size_t done_ = 0;
    bool stopping_ = false;
};

// A listening port whose accept queue is full and never drained, so the handshake of any
// further connection never completes: its SYNs are dropped.
class FullBacklog {
public:
    FullBacklog() : listener_(listen_loopback(0)) {
        port_ = bound_port(listener_);
        // Linux keeps one connection queued at backlog 0; a few more make sure.
        for (int i = 0; i < 3; ++i) {
            fillers_.push_back(start_connect());
            rawsock::wait(fillers_.back(), true, i == 0 ? 1000 : 50);
        }
        const int probe = start_connect();
        drops_handshakes_ = rawsock::wait(probe, true, 300) == 0;
        fillers_.push_back(probe);
    }
    ~FullBacklog() {
        for (const int fd : fillers_) rawsock::close(fd);
        rawsock::close(listener_);
    }
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;

    int port() const { return port_; }
    // False when a probe connection still got through; the caller skips then.
    bool drops_handshakes() const { return drops_handshakes_; }

private:
    int start_connect() {
        const int fd = rawsock::tcp_socket(true);
        rawsock::connect(fd, loopback_address(port_));
        return fd;
    }

    int listener_;
    int port_ = 0;
    std::vector<int> fillers_;
    bool drops_handshakes_ = false;
};

}  // namespace loopback
