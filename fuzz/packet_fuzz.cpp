// The input is a byte stream as a peer would send it: read packet after packet, write
// every value back out, and hand every object to both sides' message handlers.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "net/integrated_server.h"
#include "wire/packet.h"
#include "game_tilora.h"
#include "net/network_role.h"

namespace {

// Whatever the reader accepts, the writer must write, and reading that back must give
// the same value.
void check_round_trip(const Json& value) {
    const std::string text = write_json(value);
    try {
        const Json back = parse_body(text);
        if (back != value || write_json(back) != text) std::abort();
    } catch (const NetError&) {
        std::abort();
    }
}

// Only what fits the socket's buffer without blocking is fed; the rest of a larger input
// is cut off, which the reader sees as a stream closing early.
void feed(Socket& writer, const std::uint8_t* data, std::size_t size) {
    ::fcntl(writer.fd(), F_SETFL, ::fcntl(writer.fd(), F_GETFL, 0) | O_NONBLOCK);
    while (size > 0) {
        const ssize_t put = ::send(writer.fd(), data, size, MSG_NOSIGNAL);
        if (put <= 0) break;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    writer.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    Socket writer(fds[0]);
    Socket reader(fds[1]);
    feed(writer, data, size);

    GameTilora game(nullptr);
    auto server = std::make_shared<IntegratedServer>(game);
    // A host that has not left: only then are client states applied.
    server->running = true;
    game.role().host(server);
    for (;;) {
        std::optional<Json> value;
        try {
            value = Packet::receive(reader);
        } catch (const NetError&) {
            break;  // no message, or not one
        }
        check_round_trip(*value);
        if (!value->is_object()) continue;

        // The readers catch every failure of their handlers; so does this loop.
        try {
            auto lock = game.lock_record();
            game.handle_server_message(*value);
        } catch (const std::exception&) {
        }
        try {
            server->handle_message("玩家_1234", nullptr, *value);  // takes the record guard itself
        } catch (const std::exception&) {
        }
    }
    return 0;
}
