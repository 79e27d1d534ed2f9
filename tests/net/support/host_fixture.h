#pragma once
// A host record with its server listening on a port the system picked, stdout captured, and
// helpers to admit raw clients and to look at the record under its guard.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/integrated_server.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "net/support/console_capture.h"
#include "net/support/raw_stream.h"
#include "support/eventually.h"

using raw::Stream;
using raw::ReadStatus;
using raw::Received;

// Helpers stop the test with a message from any depth.
inline void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// A JSON object written in the wire's text form from members already written as text.
inline std::string object_text(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ", ";
        out += raw::quoted(members[i].first) + ": " + members[i].second;
    }
    return out + "}";
}

// A client state in client order, each member as wire text.
struct StateText {
    std::vector<std::pair<std::string, std::string>> members;

    std::string text() const { return object_text(members); }
    // The same state with one member's text replaced.
    StateText with(const std::string& key, const std::string& value) const {
        StateText copy = *this;
        for (auto& [k, v] : copy.members)
            if (k == key) v = value;
        return copy;
    }
};

inline StateText make_state(int state, const std::string& players, long long score, int turn, const std::string& message,
                            const std::string& selected_cell, const std::string& board, const std::string& mode) {
    return StateText{{{"state", std::to_string(state)},
                      {"players", players},
                      {"score", std::to_string(score)},
                      {"turn", std::to_string(turn)},
                      {"message", raw::quoted(message)},
                      {"selected_cell", selected_cell},
                      {"board", board},
                      {"mode", raw::quoted(mode)}}};
}

// Makes `game` a host in its room with a server on a port the system picked; returns the
// port, or 0 (and no server) when it could not listen.
inline int start_test_host(GameTilora& game, std::shared_ptr<IntegratedServer>& server) {
    auto guard = game.lock_record();
    if (!game.create_room_on({"host", ""}, 0)) return 0;
    server = game.role().server();
    return game.role().server_port;
}

// The snapshot fields of a record, named as the wire names them.
inline Json record_fields(const GameTilora& game) {
    Json board = Json::array();
    for (const auto& row : game.board) board.push_back(Json(row));
    Json cell = game.selected_cell ? Json::array({game.selected_cell->first, game.selected_cell->second}) : Json(nullptr);
    return Json{{"board", board},       {"score", game.score},     {"turn", game.player_turn},
                {"message", game.message}, {"selected_cell", cell}, {"state", static_cast<int>(game.game_state)},
                {"players", game.players}, {"mode", play_mode_text(game.mode)}};
}

// What record_fields must show after a full snapshot was applied.
inline Json fields_from_state(const std::string& state_text) {
    const Json s = Json::parse(state_text);
    return Json{{"board", s["board"]},   {"score", s["score"]},
                {"turn", s["turn"]},     {"message", s["message"]},
                {"selected_cell", s["selected_cell"]}, {"state", s["state"]},
                {"players", s["players"]}, {"mode", s["mode"]}};
}

class HostTest : public ::testing::Test {
protected:
    // Declared first so it outlives the record and its threads.
    ConsoleCapture console;
    GameTilora game;
    std::shared_ptr<IntegratedServer> server;
    int port = 0;

    void SetUp() override { start_host(); }

    void start_host() {
        port = start_test_host(game, server);
        ASSERT_TRUE(server) << "no free port could be bound";
    }

    template <class F>
    auto on_record(F&& f) {
        auto guard = game.lock_record();
        return f(game);
    }
    Json players() {
        return on_record([](GameTilora& g) { return g.players; });
    }
    Json fields() {
        return on_record([](GameTilora& g) { return record_fields(g); });
    }

    // The admitted clients as [[room key, [names...]], ...], room keys in the order they
    // first came.
    Json table() {
        Json out = Json::array();
        for (const auto& member : server->members_snapshot()) {
            auto key = std::find_if(out.begin(), out.end(), [&](const Json& e) { return e[0] == member.room_key; });
            if (key == out.end()) key = out.insert(out.end(), Json::array({member.room_key, Json::array()}));
            (*key)[1].push_back(member.name);
        }
        return out;
    }

    std::size_t threads() const { return game.network_threads.running(); }
    // The accept thread plus one receive thread per open connection.
    bool threads_settle_at(std::size_t n) {
        return eventually([&] { return threads() == n; });
    }

    std::unique_ptr<Stream> connect() { return std::make_unique<Stream>(port); }

    // Joins `name` under `room` and reads the join reply and the joiner's own join notice;
    // each client in `present` must receive its join notice too.
    std::unique_ptr<Stream> admit(const std::string& name, const std::string& room,
                                  std::initializer_list<Stream*> present = {}) {
        auto client = connect();
        require(client->join(name, room), name + ": join request not written");
        const auto reply = client->next();
        require(reply && reply->type() == "connect" && !reply->payload().contains("type"), name + ": no join reply");
        const auto notice = client->next();
        require(notice && notice->type() == "connect" && notice->payload().value("type", "") == "connect",
                name + ": no join notice");
        for (Stream* other : present) {
            const auto seen = other->next();
            require(seen && seen->type() == "connect", "no join notice for " + name + " at a member");
        }
        return client;
    }

    // Joins `name` again from this machine while its place is kept: the join reply, then
    // the host's state; nobody gets a join notice.
    std::unique_ptr<Stream> rejoin(const std::string& name, const std::string& room) {
        auto client = connect();
        require(client->join(name, room), name + ": join request not written");
        const auto reply = client->next();
        require(reply && reply->type() == "connect" && !reply->payload().contains("type"), name + ": no join reply");
        const auto state = client->next();
        require(state && state->type() == "content" && state->payload().value("type", "") == "content",
                name + ": no host state after the join reply");
        return client;
    }

    void stop_server() {
        auto guard = game.lock_record();
        server->stop();
    }
};
