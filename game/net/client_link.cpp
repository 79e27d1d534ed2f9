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

void start_rejoining(GameTilora& game) REQUIRES(game.guard) {
    NetworkRole& network_role = game.role();
    auto rejoin = std::make_shared<Rejoin>();
    try {
        // The thread waits for the guard held here before it can touch the role.
        game.network_threads.spawn([&game, rejoin, name = game.player_id, host = network_role.server_ip,
                                    port = network_role.server_port]() mutable {
            game.rejoin_loop(std::move(rejoin), std::move(name), std::move(host), port);
        });
    } catch (const std::exception& error) {
        console_line(std::string("接收错误: ") + error.what());  // no thread: the link stays lost
        return;
    }
    network_role.start_rejoin(std::move(rejoin));
}

// A rejoin's end, unless the player gave it up: the new link in place of the lost one, on
// the screen it was lost on; the host's state follows it, or a join notice when the host
// took it as a fresh join. Without a link the lost link's notice shows.
void finish_rejoin(GameTilora& game, const std::shared_ptr<Rejoin>& rejoin, JoinOutcome& outcome) EXCLUDES(game.guard) {
    MutexLock record(game.guard);
    NetworkRole& network_role = game.role();
    if (network_role.rejoin() != rejoin) {
        if (outcome) outcome.value().link->shutdown();
        return;
    }
    if (!outcome) {
        console_line("重新连接失败：" + outcome.reason());
        network_role.forget_rejoin();
        return;
    }
    network_role.adopt_link(std::move(outcome.value().link));
    network_role.room_id = std::move(outcome.value().room);
    game.players = std::move(outcome.value().players);
    network_role.lost_link_screen.reset();
    game.start_client_receive();
}

}  // namespace

JoinOutcome run_join(JoinAttempt& attempt, const std::string& host, int port, const Json& request,
                     JoinFailure* failure_kind) {
    std::string failure;
    JoinFailure kind = JoinFailure::Passing;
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
            return JoinedRoom{std::move(link), std::move(joined), {}};
        } else if (type == message_type::KILL) {
            kind = JoinFailure::Final;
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
    } catch (const ConnectRefused& refused) {
        kind = JoinFailure::Final;
        failure = std::string(texts::JOIN_FAILED) + refused.what();
    } catch (const Cancelled& cancelled) {
        failure = cancelled.what();
    } catch (const std::exception& error) {
        failure = std::string(texts::JOIN_FAILED) + error.what();
    }
    if (link) link->shutdown();
    if (failure_kind) *failure_kind = kind;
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
    // No closing notice came: the host may be there still, so the game tries to go on.
    if (network_role.lost_link_screen) start_rejoining(*this);
}

bool Rejoin::begin(const std::shared_ptr<JoinAttempt>& attempt) {
    MutexLock lock(mutex_);
    if (given_up_) return false;
    attempt_ = attempt;
    return true;
}

bool Rejoin::pause_until(std::chrono::steady_clock::time_point until) {
    MutexLock lock(mutex_);
    attempt_.reset();
    wait_until_done(wake_, lock, [&] { mutex_.assert_held(); return given_up_; }, until);
    return !given_up_;
}

void Rejoin::give_up() {
    MutexLock lock(mutex_);
    given_up_ = true;
    if (attempt_) attempt_->cancel();
    wake_.notify_all();
}

// Tries until a join is taken, the host refuses or is gone, the time is up, or the player
// gives up; the first attempt at once, each next one a pause after the last one ended.
void GameTilora::rejoin_loop(std::shared_ptr<Rejoin> rejoin, std::string name, std::string host, int port) {
    using Clock = JoinAttempt::Clock;
    const auto give_up_at = Clock::now() + Rejoin::TRY_FOR;
    for (;;) {
        auto attempt = std::make_shared<JoinAttempt>(std::min(Clock::now() + CONNECT_TIMEOUT, give_up_at));
        if (!rejoin->begin(attempt)) return;
        JoinFailure kind = JoinFailure::Passing;
        // A room string of its own time, as any join has: the host's room-full rule counts
        // the others under the room string, and the place is found by the name.
        const std::string room = unix_seconds_text();
        JoinOutcome outcome = run_join(*attempt, host, port, Json{{"id", name}, {"room", room}}, &kind);
        if (outcome) outcome.value().room = room;
        const auto next = Clock::now() + Rejoin::PAUSE;
        if (outcome || kind == JoinFailure::Final || next >= give_up_at) return finish_rejoin(*this, rejoin, outcome);
        if (!rejoin->pause_until(next)) return;
    }
}

const char* GameTilora::link_notice() const {
    if (!shows_lost_link_notice()) return nullptr;
    return role_if_made()->reconnecting() ? texts::RECONNECTING_NOTICE : texts::LOST_LINK_NOTICE;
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
