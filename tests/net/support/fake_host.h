#pragma once
// Loopback stand-ins for the far end of a client's link: a host that answers with chosen
// bytes, the pieces its scripts share, and a port whose accept queue is full. Packets are framed here with nlohmann's
// writer, not the game's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/support/raw_sockets.h"
#include "net/support/raw_stream.h"

namespace loopback {

using Json = raw::Json;
using std::chrono::milliseconds;

using raw::frame;

inline std::string packet(std::string_view type, const Json& payload) {
    return frame(raw::json_envelope(type, payload));
}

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

// A host that runs `script` on every connection it accepts, one after the other, on its own
// thread. The connection stays open after the script returns, for the test to go on with.
class FakeHost {
public:
    using Script = std::function<void(raw::Stream&)>;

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
        thread_.join();
        rawsock::close(listener_);
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    int port() const { return port_; }

    // The n-th accepted connection (from 0) once its script has returned; null if that does
    // not happen within the limit.
    raw::Stream* connection(std::size_t n, milliseconds limit = raw::READ_LIMIT) {
        std::unique_lock guard(mutex_);
        if (!scripted_.wait_for(guard, limit, [&] { return done_ > n; })) return nullptr;
        return streams_[n].get();
    }

private:
    void accept_loop() {
        for (;;) {
            // A slice at a time, looking at stopping_ in between: a listener's shutdown does
            // not wake an accept on every system, nor one that has not begun yet.
            if (rawsock::wait(listener_, false, 50) == 0) {
                std::lock_guard guard(mutex_);
                if (stopping_) return;
                continue;
            }
            const int fd = rawsock::accept(listener_);
            raw::Stream* stream = nullptr;
            {
                std::lock_guard guard(mutex_);
                if (fd < 0 || stopping_) {
                    if (fd >= 0) rawsock::close(fd);
                    return;
                }
                streams_.push_back(std::make_unique<raw::Stream>(raw::Accepted{fd}));
                stream = streams_.back().get();
            }
            // A script that throws part-way would look like a silent host, which several
            // cases expect: it fails the test instead.
            try {
                script_(*stream);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the fake host's script threw: " << error.what();
            } catch (...) {
                ADD_FAILURE() << "the fake host's script threw";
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
    std::vector<std::unique_ptr<raw::Stream>> streams_;
    std::size_t done_ = 0;
    bool stopping_ = false;
};

// `first` for the first connection; a join again after it is refused, which ends a client's
// tries to rejoin at once.
inline FakeHost::Script once(FakeHost::Script first) {
    auto count = std::make_shared<std::atomic<int>>(0);
    return [first = std::move(first), count](raw::Stream& stream) {
        if ((*count)++ == 0) return first(stream);
        if (stream.next()) stream.send("kill", Json{{"reason", "full"}});
    };
}

// Reads a join request and admits the joiner into a room of `players`, as a host's first
// packet does; false when no request came or the answer could not be written.
inline bool admit(raw::Stream& stream, const Json& players) {
    return stream.next() && stream.send("connect", Json{{"players", players}});
}

// Lets a fake host's script go on step by step when the test says so: the script waits for
// step n (from 0), and each allow() lets one more step go.
class Steps {
public:
    void allow() {
        std::lock_guard guard(mutex_);
        ++allowed_;
        wake_.notify_all();
    }
    // False when step n was not allowed within the limit.
    bool wait(int n, milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(mutex_);
        return wake_.wait_for(guard, limit, [&] { return allowed_ > n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int allowed_ = 0;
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
