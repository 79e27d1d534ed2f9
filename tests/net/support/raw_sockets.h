#pragma once
// The few BSD socket calls the test peers make, alike on Linux and on Windows, where
// Winsock differs in names, option types and error reporting. Descriptors are ints, as in
// the game's Socket.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace rawsock {

#ifdef _WIN32
inline const bool winsock_started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
inline SOCKET native(int fd) { return static_cast<SOCKET>(static_cast<std::intptr_t>(fd)); }
inline int error() { return WSAGetLastError(); }
inline bool interrupted() { return false; }
// The system's words, in UTF-8, as the game reports them. The window tests' peers do not
// link the game, so they have their own.
inline std::string error_text(int err) {
    wchar_t* wide = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length > 0) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    LocalFree(wide);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "Winsock error " + std::to_string(err) : text;
}
inline constexpr int ADDRESS_IN_USE = WSAEADDRINUSE;
inline constexpr int CONNECTION_REFUSED = WSAECONNREFUSED;
using length_t = int;
#else
inline int native(int fd) { return fd; }
inline int error() { return errno; }
inline bool interrupted() { return errno == EINTR; }
inline std::string error_text(int err) { return std::strerror(err); }
inline constexpr int ADDRESS_IN_USE = EADDRINUSE;
inline constexpr int CONNECTION_REFUSED = ECONNREFUSED;
using length_t = socklen_t;
#endif

// A TCP socket, not inherited by child processes; -1 on failure.
inline int tcp_socket(bool non_blocking = false) {
#ifdef _WIN32
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    if (non_blocking) {
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
    }
    return static_cast<int>(static_cast<std::intptr_t>(s));
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
#endif
}

inline void close(int fd) {
#ifdef _WIN32
    ::closesocket(native(fd));
#else
    ::close(fd);
#endif
}

template <class T>
int set_option(int fd, int level, int name, const T& value) {
    return ::setsockopt(native(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

inline int bind(int fd, const sockaddr_in& addr) {
    return ::bind(native(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}
inline int listen(int fd, int backlog) { return ::listen(native(fd), backlog); }
inline int connect(int fd, const sockaddr_in& addr) {
    return ::connect(native(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}
inline int local_port(int fd) {
    sockaddr_in addr{};
    length_t len = sizeof addr;
    if (::getsockname(native(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// An accepted connection, retried when interrupted; -1 on failure.
inline int accept(int listener) {
    for (;;) {
#ifdef _WIN32
        const SOCKET s = ::accept(native(listener), nullptr, nullptr);
        return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<std::intptr_t>(s));
#else
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        return fd;
#endif
    }
}

// Bytes sent, or -1; a peer that has gone raises no signal.
inline long send(int fd, const void* data, std::size_t n) {
    for (;;) {
#ifdef _WIN32
        const long put = ::send(native(fd), static_cast<const char*>(data), static_cast<int>(n), 0);
#else
        const long put = ::send(fd, data, n, MSG_NOSIGNAL);
#endif
        if (put < 0 && interrupted()) continue;
        return put;
    }
}

// Bytes received, 0 at the end of the stream, -1 on failure (or nothing waiting when
// `waiting_only`).
inline long recv(int fd, void* buffer, std::size_t n, bool waiting_only = false) {
    for (;;) {
#ifdef _WIN32
        if (waiting_only) {
            u_long available = 0;
            if (ioctlsocket(native(fd), FIONREAD, &available) != 0 || available == 0) return -1;
        }
        const long got = ::recv(native(fd), static_cast<char*>(buffer), static_cast<int>(n), 0);
#else
        const long got = ::recv(fd, buffer, n, waiting_only ? MSG_DONTWAIT : 0);
#endif
        if (got < 0 && interrupted()) continue;
        return got;
    }
}

// Waits until the socket is readable (or writable); >0 ready, 0 on time-out, <0 failure.
inline int wait(int fd, bool for_writing, int timeout_ms) {
    for (;;) {
#ifdef _WIN32
        WSAPOLLFD pfd{native(fd), static_cast<SHORT>(for_writing ? POLLOUT : POLLIN), 0};
        return WSAPoll(&pfd, 1, timeout_ms);
#else
        pollfd pfd{fd, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&pfd, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready;
#endif
    }
}

// Also wakes a thread blocked in accept or recv on it, which a shutdown alone does not on
// Windows.
inline void shutdown_both(int fd) {
#ifdef _WIN32
    ::shutdown(native(fd), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(native(fd)), nullptr);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}
inline void shutdown_write(int fd) {
#ifdef _WIN32
    ::shutdown(native(fd), SD_SEND);
#else
    ::shutdown(fd, SHUT_WR);
#endif
}

// The loopback address at `port` (0: any free port).
inline sockaddr_in loopback_address(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace rawsock
