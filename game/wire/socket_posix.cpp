// Sockets on Linux and other POSIX systems.
#include "wire/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

// Carries out the socket operations with POSIX calls: connecting within a time limit, listening,
// accepting, reading, writing and looking up addresses. Where a call fails, errno becomes the text
// of a NetError or one of its kinds, while the option setters, shutdown and close are noexcept and
// report nothing. connect_tcp and both accept paths hand back sockets with no-delay and keep-alive
// set. shutdown leaves the descriptor in place; close takes it out of fd_ and gives it back to the
// system.
std::string system_error_text(int error) { return std::strerror(error); }

// One recv, repeated only after a signal, so it may give fewer than n bytes. A caller that needs
// an exact count loops, as Packet::recv_exact does.
std::size_t Socket::read_some(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, n, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        // A blocking recv that outlasts SO_RCVTIMEO fails with these codes, so they mean a
        // time-out and not a broken connection.
        if (errno == EAGAIN || errno == EWOULDBLOCK) throw ReadTimeout(system_error_text(errno));
        throw NetError(system_error_text(errno));
    }
}

void Socket::write_all(const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // Without MSG_NOSIGNAL, a send to a peer that has closed could raise SIGPIPE, which by
        // default ends the process.
        const ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) continue;
            // A send time-out also ends here. Bytes taken by earlier rounds stay sent, so the
            // stream may stop in the middle of a packet.
            throw NetError(system_error_text(errno));
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

std::size_t Socket::send_parts(const std::string_view* parts, int count, bool wait) {
    iovec vectors[64];
    count = std::min(count, 64);
    // iovec has no const form; sendmsg only reads the bytes.
    for (int k = 0; k < count; ++k) vectors[k] = {const_cast<char*>(parts[k].data()), parts[k].size()};
    // MSG_DONTWAIT applies to this call alone and leaves the descriptor's own blocking mode as it
    // is.
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        ssize_t put;
        if (count == 1) {
            put = ::send(fd_, parts[0].data(), parts[0].size(), flags);
        } else {
            msghdr message{};
            message.msg_iov = vectors;
            message.msg_iovlen = static_cast<std::size_t>(count);
            put = ::sendmsg(fd_, &message, flags);
        }
        // A short send means the buffer filled (or the time-out ran out) part way.
        if (put >= 0) return static_cast<std::size_t>(put);
        if (errno == EINTR) continue;
        // Not an error here: no byte was taken, so the caller still holds all of its parts.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        throw NetError(system_error_text(errno));
    }
}

void Socket::shutdown() noexcept {
    // Set before the system call, so a thread woken by it already finds was_shut_down() true.
    shut_down_ = true;
    if (const int fd = fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Socket::close() noexcept {
    // The exchange lets just one caller get the number. A second close finds -1 and does nothing,
    // rather than closing a descriptor the system has since given out again.
    if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

void Socket::set_no_delay() noexcept {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Socket::set_send_buffer(int bytes) noexcept {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void Socket::set_send_timeout(std::chrono::milliseconds timeout) noexcept {
    timeval tv{};
    // Splits the time into whole seconds and the remainder in microseconds: 1500 ms gives 1 and
    // 500000.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Socket::set_receive_timeout(std::chrono::milliseconds timeout) noexcept {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void Socket::set_keep_alive() noexcept {
    // Loaded once, so that all the options go to the same descriptor.
    const int fd = fd_;
    int on = 1;
    int idle = KEEP_ALIVE_IDLE_SECONDS;
    int interval = KEEP_ALIVE_INTERVAL_SECONDS;
    int probes = KEEP_ALIVE_PROBES;
    // Keep-alive probes are not sent while data is unacknowledged, so that case needs its own
    // limit.
    unsigned user_timeout = USER_TIMEOUT_MS;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
}

Socket Socket::connect_tcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                           const CancelCheck& cancelled) {
    // Taken before the name lookup, so time spent there counts against the limit. The steady clock
    // does not move when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The default check is an empty function, and calling that would throw, so it is tested first.
    const auto given_up = [&] { return cancelled && cancelled(); };
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // EAI_SYSTEM means the cause is in errno; the other codes have their own texts.
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw NetError(rc == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(rc));
    // Frees the address list on every way out, the throws below included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    // Owned from here on, so each throw below closes the descriptor. SOCK_CLOEXEC keeps it out of
    // programs started with exec.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) throw NetError(system_error_text(errno));

    // Non-blocking connect so the wait can be bounded; blocking again afterwards.
    const int flags = ::fcntl(socket.fd_, F_GETFL, 0);
    ::fcntl(socket.fd_, F_SETFL, flags | O_NONBLOCK);
    // Uses the first address found. A connect that succeeds at once skips the wait; otherwise
    // EINPROGRESS is the normal answer.
    if (::connect(socket.fd_, found->ai_addr, found->ai_addrlen) != 0) {
        if (errno == ECONNREFUSED) throw ConnectRefused(system_error_text(errno));
        if (errno != EINPROGRESS) throw NetError(system_error_text(errno));
        // Waits in short slices rather than one poll to the deadline, so a cancel closes
        // the descriptor within a slice; no wake-up descriptor is needed for it.
        pollfd pfd{socket.fd_, POLLOUT, 0};
        for (;;) {
            if (given_up()) throw Cancelled();
            // Rounded up: with 0.4 ms left this gives 1, where cutting off would give 0 and report
            // the time-out early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw ConnectTimeout("连接超时");
            // With 120 ms left, the waits are about 50, 50 and 20 ms, with the cancel check asked
            // before each.
            const int ready = ::poll(&pfd, 1, static_cast<int>(std::min(left, CONNECT_SLICE).count()));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) throw NetError(system_error_text(errno));
        }
        // The cancel may have come during the poll that found the socket ready.
        if (given_up()) throw Cancelled();
        // Writable says only that the connect has ended, well or badly; SO_ERROR holds the
        // outcome.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(socket.fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == ECONNREFUSED) throw ConnectRefused(system_error_text(err));
        if (err != 0) throw NetError(system_error_text(err));
    }
    ::fcntl(socket.fd_, F_SETFL, flags & ~O_NONBLOCK);
    socket.set_no_delay();
    socket.set_keep_alive();
    return socket;
}

Socket Socket::listen_tcp(int port, int backlog) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) throw NetError(system_error_text(errno));
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(socket.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 makes the system pick a free one, which local_port() then tells.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw NetError(system_error_text(errno));
    if (::listen(socket.fd_, backlog) != 0) throw NetError(system_error_text(errno));
    return socket;
}

namespace {

// Both accept paths end here, and the returned Socket owns fd.
Socket accepted(int fd, const sockaddr_in& addr, std::string& peer) {
    // The kernel fills in address and port in network order, while peer_text takes host order.
    peer = peer_text(ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port));
    Socket client(fd);
    client.set_no_delay();
    client.set_keep_alive();
    return client;
}

}  // namespace

Socket Socket::accept(std::string& peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd;
    do {
        fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw NetError(system_error_text(errno));
    return accepted(fd, addr, peer);
}

std::optional<Socket> Socket::accept_within(std::chrono::milliseconds wait, std::string& peer) {
    // The listener does not block: a connection reset between the wait and the accept
    // must not hold the thread. Connections accepted from it block as usual.
    if (const int flags = ::fcntl(fd_, F_GETFL, 0); flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    if (!wait_readable(*this, wait)) return std::nullopt;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        // The waiting connection is gone or a signal came in: nothing to take this time, but the
        // listener still works.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return std::nullopt;
        throw NetError(system_error_text(errno));
    }
    return accepted(fd, addr, peer);
}

std::string Socket::last_error_text() { return system_error_text(errno); }

int Socket::local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Gives -1 rather than throwing, unlike most calls here.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

bool wait_readable(const Socket& socket, std::chrono::milliseconds timeout) {
    pollfd pfd{socket.fd(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // Only 0 is a time-out. An error state also counts as readable, so the read or accept that
    // follows can report it.
    return ready != 0;
}

bool is_ipv4_address(const std::string& text) {
    in_addr numeric{};
    // inet_pton wants all four decimal parts, so "1.2.3" and "localhost" both give false.
    return ::inet_pton(AF_INET, text.c_str(), &numeric) == 1;
}

std::string lookup_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
        throw NetError(rc == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    // The AF_INET hint makes each result a sockaddr_in, which this cast relies on.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) throw NetError(system_error_text(errno));
    return text;
}

std::string local_ipv4_towards(const char* address) {
    // A datagram socket's connect only picks the route.
    Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) throw NetError(system_error_text(errno));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // No packet leaves, so nothing has to listen on this port.
    target.sin_port = htons(80);
    if (::inet_pton(AF_INET, address, &target.sin_addr) != 1) throw NetError(std::string("不是 IPv4 地址：") + address);
    if (::connect(probe.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        throw NetError(system_error_text(errno));
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // The connect has made the system choose a local address for the route; getsockname reads it
    // back.
    if (::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        !::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        throw NetError(system_error_text(errno));
    return text;
}
