// A client's link to its host: joining (on a thread of its own, so the window keeps going),
// the receive thread and the notice of a lost link, and publishing.
#include "base/utf8.h"
#include "game_tilora.h"
#include "base/console.h"
#include "wire/envelope.h"
#include "wire/join_attempt.h"
#include "wire/outbox.h"
#include "net/join.h"
#include "net/network_role.h"
#include "net/snapshot.h"

namespace {

// Bounds the name lookup and the connect together.
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(6);
// A host that accepts and never answers must not keep the attempt for ever.
constexpr auto JOIN_REPLY_TIMEOUT = std::chrono::seconds(6);
constexpr auto SEND_TIMEOUT = std::chrono::milliseconds(500);

}  // namespace

JoinOutcome run_join(JoinAttempt& attempt, const std::string& host, int port, const Json& request) {
    std::string failure;
    SocketPtr link;
    try {
        const std::string address = attempt.resolve(host);
        link = attempt.connect(address, port);
        link->set_send_timeout(SEND_TIMEOUT);
        // A request that cannot be written ends the attempt now, with the reason.
        const std::string packet = Packet::create(Packet::make_mid(), message_type::CONNECT, 0, 0, request);
        link->write_all(packet.data(), packet.size());

        link->set_receive_timeout(JOIN_REPLY_TIMEOUT);
        std::optional<Json> reply;
        try {
            reply = Packet::receive(*link);
        } catch (const ReadTimeout&) {
        } catch (const NoMessage&) {
        }
        link->set_receive_timeout(std::chrono::milliseconds(0));

        if (!reply || is_empty_value(*reply)) {
            failure = texts::NO_REPLY;
        } else if (!reply->is_object()) {
            throw PacketError(texts::REPLY_NOT_OBJECT);
        } else if (const std::string type = type_of(*reply); type == message_type::CONNECT) {
            const Json& payload = payload_of(*reply);
            const auto table = payload.find("players");
            Json joined = table == payload.end() ? Json::object() : *table;
            check_players(joined);
            return JoinedRoom{std::move(link), std::move(joined)};
        } else if (type == message_type::KILL) {
            const Json& payload = payload_of(*reply);
            const auto reason = payload.find("reason");
            failure = texts::JOIN_FAILED + (reason == payload.end() ? std::string(texts::UNKNOWN_ERROR)
                                              : reason->is_string() ? reason->get<std::string>()
                                                                    : write_json(*reason));
        } else {
            failure = texts::UNKNOWN_REPLY;
        }
    } catch (const ConnectTimeout&) {
        failure = texts::JOIN_TIMED_OUT;
    } catch (const Cancelled& cancelled) {
        failure = cancelled.what();
    } catch (const std::exception& error) {
        failure = std::string(texts::JOIN_FAILED) + error.what();
    }
    if (link) link->shutdown();
    return Status::failure(std::move(failure));
}

Status GameTilora::connect_to_server(const RoomEntry& entry) {
    NetworkRole& network_role = role();
    network_role.end();
    playing_local = false;
    network_role.room_id = unix_seconds_text();
    player_id = nickname_from(entry);
    const std::string address = trimmed(entry.address);
    if (address.empty()) return Status::failure(texts::ADDRESS_MISSING);
    network_role.server_port = parse_port(address);
    std::string host = address.substr(0, address.find(':'));

    auto attempt = std::make_shared<JoinAttempt>(JoinAttempt::Clock::now() + CONNECT_TIMEOUT);
    Json request{{"id", player_id}, {"room", network_role.room_id}};
    try {
        network_threads.spawn([this, attempt, host, address, port = network_role.server_port,
                               request = std::move(request)] {
            JoinOutcome outcome = run_join(*attempt, host, port, request);
            finish_join(attempt, host, address, outcome);
        });
    } catch (const std::exception& error) {
        return Status::failure(std::string(texts::JOIN_FAILED) + error.what());
    }
    network_role.start_joining(std::move(attempt));
    connection_message = texts::JOINING_NOTICE;
    return Status::success();
}

// Applies an attempt's outcome in one step under the guard, unless 取消 or a newer attempt
// has taken its place: then nothing of it reaches the record.
void GameTilora::finish_join(const std::shared_ptr<JoinAttempt>& attempt, const std::string& host,
                             const std::string& typed_address, Result<JoinedRoom>& outcome) {
    MutexLock record(guard);
    NetworkRole& network_role = role();
    if (network_role.join_attempt() != attempt) {
        if (outcome) outcome.value().link->shutdown();
        return;
    }
    network_role.forget_join();
    if (!outcome) {
        show_connection_message(outcome.reason());
        return;
    }
    connection_message.clear();
    keep_last_room(typed_address);
    network_role.adopt_link(std::move(outcome.value().link));
    players = std::move(outcome.value().players);
    game_state = Screen::Room;
    start_client_receive();
    network_role.server_ip = host;
}

void GameTilora::start_client_receive() {
    // States and the leave request go out through the link's own writer, so the frame
    // loop never waits on the host.
    NetworkRole& network_role = role();
    try {
        network_role.adopt_outbox(std::make_shared<Outbox>(network_role.link()));
        network_threads.spawn([this, link = network_role.link()] { client_receive_loop(link); });
    } catch (const std::exception& error) {
        // No thread for it: the link ends as lost.
        console_line(std::string("接收错误: ") + error.what());
        network_role.drop_link();
        network_role.lost_link_screen = Screen::Room;
    }
}

void GameTilora::client_receive_loop(SocketPtr link) {
    try {
        for (;;) {
            {
                MutexLock record(guard);
                if (!linked() || role().link() != link) break;
            }
            const Json data = Packet::receive(*link);
            if (is_empty_value(data)) break;
            if (!data.is_object()) throw PacketError("数据包不是对象");
            MutexLock record(guard);
            if (role().link() != link) break;  // replaced or closed while this read was waiting
            handle_server_message(data);
        }
    } catch (const NoMessage&) {
        // The stream ended: shown below as any lost link.
    } catch (const std::exception& error) {
        console_line(std::string("接收错误: ") + error.what());
    }
    // However the loop ended, the link is shut, so the host sees the leave at once.
    link->shutdown();
    MutexLock record(guard);
    NetworkRole& network_role = role();
    if (network_role.link() != link) return;  // left, dropped by the host, or replaced: nothing to show
    network_role.mark_link_lost();
    if (game_state == Screen::Room)
        network_role.lost_link_screen = Screen::Room;
    else if (game_state == Screen::Playing || game_state == Screen::GameOver)
        network_role.lost_link_screen = Screen::Playing;
}

bool GameTilora::shows_lost_link_notice() const {
    const NetworkRole* network_role = role_if_made();
    if (!network_role) return false;
    const std::optional<Screen>& lost = network_role->lost_link_screen;
    return lost && *lost == (game_state == Screen::GameOver ? Screen::Playing : game_state);
}

void GameTilora::drop_lost_link_notice_if_screen_left() {
    if (network && role().lost_link_screen && !shows_lost_link_notice()) role().lost_link_screen.reset();
}

namespace {

void apply_state(GameTilora& game, const Json& data) REQUIRES(game.guard) {
    const Json& payload = payload_of(data);
    check_snapshot(payload);
    apply_snapshot(game, payload);
}

// A room update: the table is in the payload, or beside it from older hosts.
void apply_room(GameTilora& game, const Json& data) REQUIRES(game.guard) {
    const Json& payload = payload_of(data);
    const Json* table = nullptr;
    if (const auto it = payload.find("players"); it != payload.end())
        table = &*it;
    else if (const auto outer = data.find("players"); outer != data.end())
        table = &*outer;
    if (table && !is_empty_value(*table)) check_players(*table);
    game.game_state = Screen::Room;
    if (table && !is_empty_value(*table)) game.players = *table;
}

void close_from_host(GameTilora& game, const Json&) REQUIRES(game.guard) {
    game.game_state = Screen::Menu;
    game.role().drop_link();
    console_line("连接断开");
}

// What a client does with each type of message from its host; any other type is ignored.
struct ClientHandler {
    const char* type;
    void (*handle)(GameTilora& game, const Json& data);
};
constexpr ClientHandler CLIENT_HANDLERS[] = {
    {message_type::CONTENT, apply_state},
    {message_type::EXIT, apply_room},
    {message_type::CONNECT, apply_room},
    {message_type::KILL, close_from_host},
};

}  // namespace

void GameTilora::handle_server_message(const Json& data) {
    const std::string type = type_of(data);
    for (const ClientHandler& handler : CLIENT_HANDLERS)
        if (type == handler.type) return handler.handle(*this, data);
}

void GameTilora::send_state_to_host() {
    const NetworkRole& network_role = role();
    const std::shared_ptr<Outbox>& outbox = network_role.outbox();
    if (!network_role.link() || !network_role.linked() || !outbox) return;
    try {
        // A host that stopped taking states has its link ended by the outbox as stalled.
        outbox->push(message_type::CONTENT, client_state(*this));
    } catch (const std::exception& error) {
        console_line(std::string("发送错误: ") + error.what());
    }
}
