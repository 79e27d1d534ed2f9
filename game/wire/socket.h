#pragma once
// A TCP socket that owns its descriptor. Closing is split in two: shutdown() wakes a
// thread blocked in accept or read on it; the descriptor itself is closed only by the
// destructor, once no thread can still be using it. socket_posix.cpp and socket_win32.cpp
// hold what the platforms do differently; a Windows SOCKET fits the int descriptor, as
// its handles carry 32 significant bits.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/screen_texts.h"

// Every failure in the wire layer is thrown, as a NetError or one of its kinds: here
// ConnectTimeout, ReadTimeout and Cancelled, and PacketError and NoMessage in packet.h.
// Return values carry results only; a wait that may end with nothing found says so in its
// result (wait_readable, accept_within, receive_datagram, Outbox::wait_flushed).
class NetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.fd_.exchange(-1)), shut_down_(other.shut_down_.load()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.fd_.exchange(-1);
            shut_down_ = other.shut_down_.load();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Up to n bytes; 0 when the peer closed the stream. Throws NetError on failure.
    std::size_t read_some(void* buffer, std::size_t n);
    // The whole buffer, sent again from where a partial send stopped. Throws NetError.
    void write_all(const void* data, std::size_t n);
    // One send of `parts` in order (at most 64): the bytes the kernel took. Fewer than the
    // parts hold means its buffer is full: without `wait` it takes what fits at once; with
    // it, the call may wait up to the send time-out for room. Throws NetError when the
    // connection failed.
    std::size_t send_parts(const std::string_view* parts, int count, bool wait);
    void shutdown() noexcept;
    void close() noexcept;
    // Whether shutdown() has been called. Where a shutdown does not wake a wait that began
    // after it, the wait checks this between slices.
    bool was_shut_down() const { return shut_down_.load(); }

    void set_no_delay() noexcept;
    void set_send_buffer(int bytes) noexcept;
    void set_send_timeout(std::chrono::milliseconds timeout) noexcept;
    // 0 waits without a limit; a read that finds nothing in time throws ReadTimeout.
    void set_receive_timeout(std::chrono::milliseconds timeout) noexcept;
    // Probes an idle peer and gives up on unacknowledged data, so a peer that vanished
    // without closing (power cut, lid closed) ends the connection like a reset would.
    void set_keep_alive() noexcept;

    // Every game connection probes its peer: idle this long before the first probe, then
    // one probe per interval, given up after that many; unacknowledged data is given up
    // after the user time-out.
    static constexpr int KEEP_ALIVE_IDLE_SECONDS = 5;
    static constexpr int KEEP_ALIVE_INTERVAL_SECONDS = 2;
    static constexpr int KEEP_ALIVE_PROBES = 3;
    static constexpr unsigned USER_TIMEOUT_MS = 15000;

    // True once the caller has given the connect up.
    using CancelCheck = std::function<bool()>;
    // How long a connect in progress goes without looking at its cancel check.
    static constexpr std::chrono::milliseconds CONNECT_SLICE{50};

    // IPv4 TCP connect with a time limit. Throws NetError with the platform's words;
    // a timed-out connect throws ConnectTimeout. `cancelled` is asked at least once per
    // CONNECT_SLICE while the handshake is in progress: once it says true the connect
    // throws Cancelled and the descriptor is closed. The connection has
    // keep-alive set.
    static Socket connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                              const CancelCheck& cancelled = {});
    // Listening IPv4 socket on 0.0.0.0:port with address reuse. Throws NetError.
    static Socket listen_tcp(int port, int backlog);
    // Next connection, with the peer's address as "('1.2.3.4', 5678)", with keep-alive
    // set. Throws NetError.
    Socket accept(std::string& peer);
    // The same, but waits at most `wait` for a connection and gives nullopt when none
    // came; it never blocks past that, even when a connection vanishes before it is taken.
    std::optional<Socket> accept_within(std::chrono::milliseconds wait, std::string& peer);
    int local_port() const;
    // The system's words for the last failed call of this thread.
    static std::string last_error_text();

private:
    // Atomic: shutdown() may run on one thread while the owning thread closes.
    std::atomic<int> fd_{-1};
    std::atomic<bool> shut_down_{false};
};

class ConnectTimeout : public NetError {
public:
    using NetError::NetError;
};

// Nothing listens at the address and port: the peer's system said so.
class ConnectRefused : public NetError {
public:
    using NetError::NetError;
};

// A read that found nothing within the socket's receive time-out.
class ReadTimeout : public NetError {
public:
    using NetError::NetError;
};

// The caller gave the connect or the join up.
class Cancelled : public NetError {
public:
    Cancelled() : NetError(texts::CANCELLED) {}
};

using SocketPtr = std::shared_ptr<Socket>;

// Wait up to `timeout` for the socket to become readable; false on time-out.
bool wait_readable(const Socket& socket, std::chrono::milliseconds timeout);

// True for a numeric IPv4 address such as "192.168.1.20".
bool is_ipv4_address(const std::string& text);
// The first IPv4 address of `host` from the system's resolver. Throws NetError.
std::string lookup_ipv4(const std::string& host);
// This machine's IPv4 address on its route towards `address`; nothing is sent. Throws
// NetError without such a route.
std::string local_ipv4_towards(const char* address);
// The system's words for an error number (errno, or a Winsock error), in UTF-8.
std::string system_error_text(int error);
// A peer as accept reports it, "('1.2.3.4', 5678)"; the address in host order.
std::string peer_text(std::uint32_t address, int port);
