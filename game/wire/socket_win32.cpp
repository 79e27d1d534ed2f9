// Sockets on Windows (Winsock 2).
#include "wire/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>

// Keep-alive and retransmission options of Windows 10 1703 and later, missing from older
// MinGW-w64 headers; Windows ignores what it does not know.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace {

// Each path that reaches Winsock calls this first. If WSAStartup fails, the exception leaves the
// once_flag unset, so the next call tries again.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw NetError("Winsock 2.2 is not available");
    });
}

// Going through intptr_t extends the sign: -1, the mark of a closed socket, becomes
// INVALID_SOCKET, and a call on it fails instead of reaching some other handle.
SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }

// Windows handles carry only 32 significant bits, so the narrowing to int loses nothing that
// handle() cannot restore.
int descriptor(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<std::intptr_t>(s)); }

}  // namespace

// Also serves getaddrinfo's return values, which on Windows are Winsock error codes. The result is
// UTF-8 without the line break that system messages end with.
std::string system_error_text(int err) {
    wchar_t* wide = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length > 0) {
        // The first call only measures and the second fills. The length leaves out the terminating
        // NUL, so none ends up inside the string.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(std::max(bytes, 0)));
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    // The system allocated this buffer, so LocalFree must release it. After a failed lookup the
    // pointer is still null, which LocalFree accepts.
    LocalFree(wide);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // A code without a system message still gives something readable, with the number in it.
    return text.empty() ? "Winsock error " + std::to_string(err) : text;
}

namespace {

// Call this straight after the failing call: the error is kept per thread, and a later Winsock
// call may replace it.
std::string last_error_text() { return system_error_text(WSAGetLastError()); }

// Sockets are inheritable by default on Windows; a child process must not hold them.
SOCKET new_socket(int type, int protocol) {
    // Listening sockets and the route probe get Winsock started here. The name lookups run before
    // there is a socket and so start it themselves.
    start_winsock();
    return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Returns false only when the time ran out. A failed select also returns true, so a caller goes on
// to its real socket call and gets the error there, or asks for it through `failed`.
bool wait_for(SOCKET s, bool write, std::chrono::milliseconds timeout, bool* failed = nullptr) {
    fd_set ready;
    fd_set errors;
    FD_ZERO(&ready);
    FD_ZERO(&errors);
    FD_SET(s, &ready);
    // Winsock reports a failed non-blocking connect in this set and not in the writable one.
    // Without it, a refused connection would look pending until the deadline.
    FD_SET(s, &errors);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    // select wants whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 µs.
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // Winsock ignores the first argument, which POSIX needs as the highest descriptor plus one.
    const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &errors, &tv);
    // The sets mean nothing after SOCKET_ERROR, so that case is tested first.
    if (failed) *failed = n == SOCKET_ERROR || FD_ISSET(s, &errors);
    return n != 0;
}

}  // namespace

// Blocks until something arrives and may return fewer bytes than asked for. For a non-zero `n`, 0
// means that the peer has ended its side.
std::size_t Socket::read_some(void* buffer, std::size_t n) {
    // recv takes an int, so a larger request is cut to 1 GiB; a short read is allowed anyway.
    const int want = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
    const int got = ::recv(handle(fd_), static_cast<char*>(buffer), want, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int err = WSAGetLastError();
    // This is how an expired set_receive_timeout shows up; it has its own type so that callers can
    // tell a silent peer from a broken connection.
    if (err == WSAETIMEDOUT) throw ReadTimeout(system_error_text(err));
    throw NetError(system_error_text(err));
}

// Returns only when the system has taken all the bytes. If it throws, an unknown part of the data
// may already be on its way, so the stream cannot be resumed at a message boundary.
void Socket::write_all(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const int put = ::send(handle(fd_), p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
        if (put == SOCKET_ERROR) throw NetError(system_error_text(WSAGetLastError()));
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

// Sends several pieces with one call and returns how many bytes were taken, counted across the
// pieces. That can be less than the total, or 0, and the caller has to continue from there.
std::size_t Socket::send_parts(const std::string_view* parts, int count, bool wait) {
    const SOCKET s = handle(fd_);
    // Winsock has no per-call non-blocking send, and switching the socket to non-blocking
    // would fail a read waiting on another thread. A writable socket takes a whole send
    // into its buffer, however large.
    if (!wait) {
        bool failed = false;
        const bool ready = wait_for(s, true, std::chrono::milliseconds(0), &failed);
        if (failed) {
            int error = 0;
            int size = sizeof error;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
            throw NetError(system_error_text(error != 0 ? error : WSAGetLastError()));
        }
        if (!ready) return 0;
    }
    WSABUF buffers[64];
    // Pieces beyond the 64th are left out of this call; the returned count does not include them,
    // so they remain for the next one.
    count = std::min(count, 64);
    for (int k = 0; k < count; ++k) {
        // WSABUF has no const form, but a send only reads the buffer.
        buffers[k].buf = const_cast<char*>(parts[k].data());
        buffers[k].len = static_cast<ULONG>(parts[k].size());
    }
    DWORD put = 0;
    // With no OVERLAPPED structure the call is synchronous, so `put` is final when it returns.
    if (WSASend(s, buffers, static_cast<DWORD>(count), &put, 0, nullptr, nullptr) != 0) {
        const int err = WSAGetLastError();
        if (err == WSAETIMEDOUT || err == WSAEWOULDBLOCK) return 0;
        throw NetError(system_error_text(err));
    }
    return put;
}

// Meant to be called while another thread is blocked on the socket. The flag is set before the
// system calls, so a thread they wake already sees it. The descriptor stays open until close().
void Socket::shutdown() noexcept {
    shut_down_ = true;
    if (const int fd = fd_.load(); fd >= 0) {
        ::shutdown(handle(fd), SD_BOTH);
        // A shutdown alone wakes neither a blocked accept nor, on every version, a read.
        CancelIoEx(reinterpret_cast<HANDLE>(handle(fd)), nullptr);
    }
}

void Socket::close() noexcept {
    // The exchange hands the descriptor to one caller only. A second close would otherwise hit a
    // handle that Windows may have given to a new socket by then.
    if (const int fd = fd_.exchange(-1); fd >= 0) ::closesocket(handle(fd));
}

// Turns off Nagle's algorithm, so a small message leaves at once instead of waiting for the
// acknowledgement of the previous one.
void Socket::set_no_delay() noexcept {
    const BOOL one = TRUE;
    ::setsockopt(handle(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void Socket::set_send_buffer(int bytes) noexcept {
    ::setsockopt(handle(fd_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void Socket::set_send_timeout(std::chrono::milliseconds timeout) noexcept {
    // Windows takes this timeout as a DWORD of milliseconds, where POSIX takes a timeval. Zero
    // means to wait without limit.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    ::setsockopt(handle(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void Socket::set_receive_timeout(std::chrono::milliseconds timeout) noexcept {
    // The same DWORD form as the send timeout; when it expires, read_some throws ReadTimeout.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    ::setsockopt(handle(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void Socket::set_keep_alive() noexcept {
    const SOCKET s = handle(fd_);
    // Idle time and interval, in milliseconds, for every Windows version.
    tcp_keepalive values{1, KEEP_ALIVE_IDLE_SECONDS * 1000u, KEEP_ALIVE_INTERVAL_SECONDS * 1000u};
    DWORD returned = 0;
    // The leading 1 in `values` switches keep-alive on, so SO_KEEPALIVE is not set separately. The
    // results here and below are ignored, since a connection works without these settings.
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    // The probe count and the give-up time on unacknowledged data (TCP_MAXRT, seconds)
    // are options of current Windows; older versions keep their own.
    const DWORD idle = KEEP_ALIVE_IDLE_SECONDS;
    const DWORD interval = KEEP_ALIVE_INTERVAL_SECONDS;
    const DWORD probes = KEEP_ALIVE_PROBES;
    // TCP_MAXRT counts whole seconds, so the division drops any remainder: 2500 ms would become 2.
    const DWORD max_retransmit = USER_TIMEOUT_MS / 1000;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<const char*>(&idle), sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, reinterpret_cast<const char*>(&interval), sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&max_retransmit), sizeof max_retransmit);
}

// Tries the first IPv4 address of the host. The outcome is told by type: Cancelled,
// ConnectTimeout, ConnectRefused when the peer turns the connection down, and NetError for the
// rest.
Socket Socket::connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                           const CancelCheck& cancelled) {
    start_winsock();
    // Taken before the name lookup, so time spent resolving the host counts against the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The check is optional; an empty one never cancels.
    const auto given_up = [&] { return cancelled && cancelled(); };
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw NetError(system_error_text(rc));
    // Frees the address list on every way out, including the throws below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    Socket socket(descriptor(new_socket(SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) throw NetError(last_error_text());
    const SOCKET s = handle(socket.fd_);

    // Non-blocking connect so the wait can be bounded; blocking again afterwards.
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    // An immediate success skips the wait. WSAEWOULDBLOCK means that the connect is under way; any
    // other error is final.
    if (::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) throw NetError(last_error_text());
        // Short slices, so that a cancel closes the socket within one.
        for (;;) {
            // Asked before the deadline is looked at, so a cancel wins when both are due.
            if (given_up()) throw Cancelled();
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw ConnectTimeout("连接超时");
            bool failed = false;
            // Also leaves the loop when the connect has failed; the result is then read from
            // SO_ERROR.
            if (wait_for(s, true, std::min(left, CONNECT_SLICE), &failed)) break;
        }
        // Catches a cancel that came during the last slice, before a socket nobody wants is handed
        // out.
        if (given_up()) throw Cancelled();
        // The wait only tells that the connect is settled. SO_ERROR tells how: 0 means connected.
        int err = 0;
        int len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err == WSAECONNREFUSED) throw ConnectRefused(system_error_text(err));
        if (err != 0) throw NetError(system_error_text(err));
    }
    // read_some and write_all count on a blocking socket and would take WSAEWOULDBLOCK for a
    // failure.
    non_blocking = 0;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    socket.set_no_delay();
    socket.set_keep_alive();
    return socket;
}

Socket Socket::listen_tcp(int port, int backlog) {
    Socket socket(descriptor(new_socket(SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) throw NetError(last_error_text());
    const SOCKET s = handle(socket.fd_);
    // Windows lets a second socket take a port in use with SO_REUSEADDR; exclusive use
    // gives the POSIX behaviour, and a port left in TIME_WAIT binds again either way.
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Listens on every IPv4 interface. With port 0 the system picks a free port, which
    // local_port() then reports.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw NetError(last_error_text());
    if (::listen(s, backlog) != 0) throw NetError(last_error_text());
    return socket;
}

namespace {

// The common end of both accept functions: wraps the handle, fills in `peer` and applies the same
// options as connect_tcp.
Socket accepted(SOCKET s, const sockaddr_in& addr, std::string& peer) {
    // accept has no counterpart to WSA_FLAG_NO_HANDLE_INHERIT, so the flag is cleared afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    Socket client(descriptor(s));
    peer = peer_text(ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port));
    client.set_no_delay();
    client.set_keep_alive();
    return client;
}

}  // namespace

Socket Socket::accept(std::string& peer) {
    sockaddr_in addr{};
    int len = sizeof addr;
    const SOCKET s = ::accept(handle(fd_), reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) throw NetError(last_error_text());
    return accepted(s, addr, peer);
}

// An empty result means no connection this time, either because the wait ran out or because the
// client left before it was accepted; the caller can simply call again.
std::optional<Socket> Socket::accept_within(std::chrono::milliseconds wait, std::string& peer) {
    // The listener does not block: a connection reset between the wait and the accept is
    // dropped from the backlog here, and a blocking accept would then wait for the next.
    u_long non_blocking = 1;
    ::ioctlsocket(handle(fd_), FIONBIO, &non_blocking);
    if (!wait_readable(*this, wait)) return std::nullopt;
    sockaddr_in addr{};
    int len = sizeof addr;
    const SOCKET s = ::accept(handle(fd_), reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        // These concern one lost connection or an interrupted wait and leave the listener usable;
        // other errors are thrown.
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR) return std::nullopt;
        throw NetError(system_error_text(error));
    }
    // An accepted socket inherits the listener's mode; the connection itself blocks.
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    return accepted(s, addr, peer);
}

// Inside Socket's own methods this member hides the free function of the same name; both give the
// same text.
std::string Socket::last_error_text() { return system_error_text(WSAGetLastError()); }

// Gives the port actually bound, or -1 if the system cannot tell.
int Socket::local_port() const {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (::getsockname(handle(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// True means that a read should be tried, not that data is there: it also covers the peer's end of
// stream, an error and a shutdown.
bool wait_readable(const Socket& socket, std::chrono::milliseconds timeout) {
    // Neither the shutdown nor its CancelIoEx wakes a select that began just after them, so
    // the wait goes in slices and ends once the socket is shut down: the read then fails.
    constexpr std::chrono::milliseconds slice{50};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (socket.was_shut_down()) return true;
        // Never below zero, so a zero or past timeout still polls once.
        const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        if (wait_for(handle(socket.fd()), false, std::min(left, slice))) return true;
        // The slice just waited reached the deadline. With a 120 ms timeout the waits are about
        // 50, 50 and 20 ms, and the last one ends here.
        if (left <= slice) return false;
    }
}

bool is_ipv4_address(const std::string& text) {
    in_addr numeric{};
    // inet_pton wants all four decimal numbers, so a short form such as "10.1" is refused.
    return ::inet_pton(AF_INET, text.c_str(), &numeric) == 1;
}

// Returns the first IPv4 address of the host as dotted text, and throws NetError when the name
// does not resolve.
std::string lookup_ipv4(const std::string& host) {
    start_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) throw NetError(system_error_text(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    // The hints ask for AF_INET alone, which is what makes this cast valid.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) throw NetError(last_error_text());
    return text;
}

std::string local_ipv4_towards(const char* address) {
    // A datagram socket's connect only picks the route.
    Socket probe(descriptor(new_socket(SOCK_DGRAM, IPPROTO_UDP)));
    if (!probe.valid()) throw NetError(last_error_text());
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Any non-zero port would do, as no datagram is sent.
    target.sin_port = htons(80);
    if (::inet_pton(AF_INET, address, &target.sin_addr) != 1) throw NetError(std::string("不是 IPv4 地址：") + address);
    if (::connect(handle(probe.fd()), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        throw NetError(last_error_text());
    // Connecting made the system choose a local address for that route, and getsockname reads it
    // back.
    sockaddr_in local{};
    int len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(handle(probe.fd()), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        throw NetError(last_error_text());
    return text;
}
