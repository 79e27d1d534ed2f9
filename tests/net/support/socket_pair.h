#pragma once
// Two connected stream sockets in one process, for feeding a reader exact bytes: a Unix
// socket pair, or on Windows, which has none, two ends of a loopback TCP connection.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wire/socket.h"
#include "net/support/raw_sockets.h"

struct SocketPair {
    Socket writer;
    Socket reader;

    // Every read on `reader` gives up after `read_limit` (it then throws NetError), so a
    // test that waits for bytes that never come fails instead of hanging.
    explicit SocketPair(std::chrono::milliseconds read_limit = std::chrono::seconds(5)) {
#ifdef _WIN32
        Socket listener = Socket::listen_tcp(0, 1);
        writer = Socket::connect_tcp("127.0.0.1", listener.local_port(), std::chrono::seconds(5));
        std::string peer;
        reader = listener.accept(peer);
#else
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        writer = Socket(fds[0]);
        reader = Socket(fds[1]);
#endif
        set_read_limit(read_limit);
    }

    void set_read_limit(std::chrono::milliseconds limit) { reader.set_receive_timeout(limit); }

    void write(std::string_view bytes) {
        writer.write_all(bytes.data(), bytes.size());
    }

    // The reader then sees the end of the stream once the written bytes are taken.
    void close_writer() { writer.close(); }

    // Whatever is already waiting on the reader's side, without blocking.
    std::string pending() {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const long got = rawsock::recv(reader.fd(), buffer, sizeof buffer, true);
            if (got <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
};
