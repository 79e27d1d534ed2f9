#pragma once
// Game records linked over loopback: a host record with a real room, clients that join it
// as the connection screen does, bounded waits that look at a record under its guard, and
// standard output caught for the console lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "net/support/console_capture.h"
#include "net/support/fake_host.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "support/eventually.h"

namespace linked {

using std::chrono::milliseconds;
inline constexpr milliseconds WAIT{3000};

// Runs f(game) holding the record's guard, as the main thread does around its frame.
template <class F>
auto with(GameTilora& game, F&& f) {
    auto lock = game.lock_record();
    return f(game);
}

// Polls done(game) under the guard until it holds or the limit passes.
template <class Pred>
bool until(GameTilora& game, Pred&& done, milliseconds limit = WAIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (with(game, done)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

inline std::string address(int port) { return "127.0.0.1:" + std::to_string(port); }

// The "创建房间" button on a port the system picks, with nothing typed in the address box;
// returns the port, or 0 when it could not listen.
inline int open_room(GameTilora& host, const std::string& nickname) {
    return with(host, [&](GameTilora& g) {
        g.game_state = Screen::Connect;
        if (!g.create_room_on({nickname, ""}, 0)) return 0;
        return g.role().server_port;
    });
}

// The "确认" button with the given boxes, without waiting for the join to end.
inline std::string start_join(GameTilora& client, const std::string& nickname, const std::string& address_text) {
    return with(client, [&](GameTilora& g) {
        g.game_state = Screen::Connect;
        return g.connect_to_server({nickname, address_text}).reason();
    });
}

// Waits until no join runs (the reply wait and the connect are bounded at 6 seconds each),
// then gives the text the connection screen shows: "" after a successful join.
inline std::string join_result(GameTilora& client) {
    if (!until(client, [](GameTilora& g) { return !g.joining(); }, milliseconds(15000)))
        return "<the join never ended>";
    return with(client, [](GameTilora& g) { return g.connection_message; });
}

// The "确认" button, waited out; returns the text it shows ("" on success).
inline std::string join(GameTilora& client, const std::string& nickname, const std::string& address_text) {
    std::string failure = start_join(client, nickname, address_text);
    return failure.empty() ? join_result(client) : failure;
}

inline std::string join(GameTilora& client, const std::string& nickname, int port) {
    return join(client, nickname, address(port));
}

inline std::string start_join(GameTilora& client, const std::string& nickname, int port) {
    return start_join(client, nickname, address(port));
}

// Standard output caught while this lives.
using Console = ::ConsoleCapture;

}  // namespace linked
