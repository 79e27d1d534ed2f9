// Rooms: creating one, the seats, starting the game and leaving.
#include <cctype>
#include <charconv>

#include "base/utf8.h"
#include "game_tilora.h"
#include "base/console.h"
#include "wire/envelope.h"
#include "net/integrated_server.h"
#include "net/network_role.h"
#include "wire/outbox.h"
#include "net/snapshot.h"
#include "wire/nickname.h"

// The port is what follows the last colon, trimmed. No colon, or a value outside 1 to 65535, gives
// DEFAULT_PORT, so a caller has no error to handle: "host:8080" gives 8080, "host:70000" the
// default.
int GameTilora::parse_port(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return DEFAULT_PORT;
    std::string digits = trimmed(std::string_view(text).substr(colon + 1));
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    // Nine digits at most keep the value below 1000000000, so neither the int nor its negation can
    // overflow.
    if (digits.empty() || digits.size() > 9) return DEFAULT_PORT;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops without an error at the first character it cannot use, so "80a" parses as
    // 80; comparing `end` turns it down.
    if (error != std::errc() || end != digits.data() + digits.size()) return DEFAULT_PORT;
    if (negative) value = -value;
    return value >= 1 && value <= 65535 ? value : DEFAULT_PORT;
}

std::string GameTilora::default_nickname() { return texts::NICKNAME_PREFIX + std::to_string(random->between(1000, 9999)); }

std::string GameTilora::nickname_from(const RoomEntry& entry) {
    std::string name = trimmed_nickname(entry.nickname);
    return name.empty() ? default_nickname() : name;
}

void GameTilora::wake_network_threads() {
    // This copy keeps the server alive once the guard is released, so shut_down_quietly runs with
    // the guard free.
    std::shared_ptr<IntegratedServer> server;
    {
        MutexLock lock(guard);
        server = role().server();
        role().cancel_join();
        // The link is dropped, not only shut: its receive thread must not take the end for
        // a broken link and start joining again.
        role().drop_link();
    }
    if (server) server->shut_down_quietly();
}

Status GameTilora::create_room(const RoomEntry& entry) { return create_room_on(entry, parse_port(trimmed(entry.address))); }

Status GameTilora::create_room_on(const RoomEntry& entry, int port) {
    NetworkRole& network_role = role();
    // Whatever role came before ends first, which frees a port this machine was already hosting
    // on. It stays ended if the start below fails.
    network_role.end();
    playing_local = false;
    network_role.room_id = unix_seconds_text();
    player_id = nickname_from(entry);
    network_role.server_port = port;

    // The table exists before the first join can be admitted.
    PlayersTable previous = std::move(players);
    std::string previous_ip = network_role.server_ip;
    players = Json{{ROSTER_KEY, Json::array({player_id})}, {SEAT1_KEY, nullptr}, {SEAT2_KEY, nullptr}};
    auto server = std::make_shared<IntegratedServer>(*this);
    server->game.guard.assert_held();
    if (Status listening = server->start(); !listening) {
        players = std::move(previous);
        network_role.server_ip = std::move(previous_ip);
        return Status::failure(texts::CREATE_ROOM_FAILED + listening.reason());
    }
    // Only a server that is listening becomes the role, so hosting() stays false on the failure
    // path above.
    network_role.host(std::move(server));
    keep_last_room(entry.address);
    game_state = Screen::Room;
    return Status::success();
}

// Picking a seat one already holds gives it up. Holding seat 1 and picking 2 fills 2, then clears
// 1, so moving never leaves the player in both.
void GameTilora::select_player(int player_num) {
    const char* seat = seat_key(player_num);
    const char* other = seat_key(player_num == 1 ? 2 : 1);
    if (!players.is_object()) players = Json::object();

    if (seat_holds(players, seat, player_id)) {
        players[seat] = nullptr;
    } else if (!seat_free(players, seat)) {
        // Returning here keeps the notice from being cleared below, and nothing is published since
        // no seat changed.
        show_room_message(texts::SEAT_TAKEN_NOTICE);
        return;
    } else {
        players[seat] = player_id;
        if (seat_holds(players, other, player_id)) players[other] = nullptr;
    }
    room_message.clear();
    publish();
}

void GameTilora::start_game() {
    if (seat_named(players, SEAT1_KEY) && seat_named(players, SEAT2_KEY)) {
        reset(PlayMode::Dual);
        game_state = Screen::Playing;
        // Published last, so what goes out already carries the reset game and the Playing screen.
        publish();
    } else {
        show_room_message(texts::NEED_TWO_PLAYERS);
    }
}

void GameTilora::leave_room() {
    // As a client this only queues the leave request; the outbox's writer sends it and shuts the
    // link, so leaving does not wait for the host.
    role().end(NetworkRole::Farewell::Say);
    role().server_ip.clear();
    game_state = Screen::Menu;
    players = Json::object();
}
