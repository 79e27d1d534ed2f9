#pragma once
// Two connected stream sockets in one process, for feeding a reader exact bytes.
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/socket.h"

struct SocketPair {
    Socket writer;
    Socket reader;

    // Every read on `reader` gives up after `read_limit` (it then throws NetError), so a
    // test that waits for bytes that never come fails instead of hanging.
    explicit SocketPair(std::chrono::milliseconds read_limit = std::chrono::seconds(5)) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        writer = Socket(fds[0]);
        reader = Socket(fds[1]);
        set_read_limit(read_limit);
    }

    void set_read_limit(std::chrono::milliseconds limit) { reader.set_receive_timeout(limit); }

    void write(std::string_view bytes) {
        if (!writer.write_all(bytes.data(), bytes.size())) throw std::runtime_error("socketpair write failed");
    }

    // The reader then sees the end of the stream once the written bytes are taken.
    void close_writer() { writer.close(); }

    // Whatever is already waiting on the reader's side, without blocking.
    std::string pending() {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(reader.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
};
