// The host's integrated server: admission, relaying, leaving, broadcasting, stopping.
#include "net/integrated_server.h"

#include <algorithm>
#include <optional>

#include "game_tilora.h"
#include "net/console.h"
#include "net/envelope.h"
#include "net/nickname.h"
#include "net/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stop closes its clients' connections no sooner than this after their closing notice.
constexpr auto CLOSE_DELAY = std::chrono::milliseconds(100);
// A refused joiner's notice is written before its connection is shut.
constexpr auto REFUSAL_FLUSH_LIMIT = std::chrono::seconds(2);
// Between accept attempts while accepting fails (out of descriptors, memory...).
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// The join request, read in full by the deadline however slowly the peer sends it.
std::optional<Json> receive_first(Socket& socket, Clock::time_point deadline) {
    auto read_exact = [&](std::size_t n) -> std::optional<std::string> {
        std::string bytes(n, '\0');
        std::size_t held = 0;
        while (held < n) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !wait_readable(socket, left)) return std::nullopt;
            const std::size_t got = socket.read_some(bytes.data() + held, n - held);
            if (got == 0) return std::nullopt;
            held += got;
        }
        return bytes;
    };
    const auto header = read_exact(Packet::HEADER_SIZE);
    if (!header) return std::nullopt;
    std::uint32_t length = 0;
    for (const char byte : *header) length = (length << 8) | static_cast<unsigned char>(byte);
    if (length == 0 || length > Packet::MAX_BODY_SIZE) return std::nullopt;
    const auto body = read_exact(length);
    if (!body) return std::nullopt;
    return parse_body(*body);
}

// True when `name` is the host's or an admitted client's.
bool listed(const Json& name, const std::string& host, const IntegratedServer::ClientsTable& clients) {
    if (!name.is_string()) return false;
    const auto& text = name.get_ref<const std::string&>();
    if (text == host) return true;
    for (const auto& [key, members] : clients)
        for (const auto& member : members)
            if (member.first == text) return true;
    return false;
}

// Called with no lock held: each connection is written by this thread at once, as far as
// its peer takes it without waiting.
void flush_all(const std::vector<OutboxPtr>& touched) {
    for (const auto& connection : touched) connection->flush();
}

}  // namespace

IntegratedServer::IntegratedServer(GameTilora& game_in) : game(game_in) {
    set_spawner(nullptr);
}

void IntegratedServer::set_spawner(Spawner spawner) {
    if (!spawner)
        spawner = [&threads = game.network_threads](std::function<void()> body) { threads.spawn(std::move(body)); };
    std::lock_guard guard(connections_mutex_);
    spawn_receiver_ = std::move(spawner);
}

std::string IntegratedServer::start() {
    running = true;
    game.get_local_ip();
    try {
        server_socket = std::make_shared<Socket>(Socket::listen_tcp(game.server_port, 2));
        port_ = game.server_port = server_socket->local_port();
        game.network_threads.spawn([self = shared_from_this()] { self->accept_loop(); });
    } catch (const std::exception& error) {
        running = false;
        server_socket.reset();
        return error.what();
    }
    console_line("服务器启动：0.0.0.0:" + std::to_string(port_));
    return {};
}

void IntegratedServer::accept_loop() {
    bool failing = false;  // within an episode of failures, which prints one line
    auto fail = [&](const char* what) {
        if (!failing) console_line(std::string("接受错误：") + what);
        failing = true;
    };
    while (running) {
        std::string peer;
        SocketPtr connection;
        try {
            connection = std::make_shared<Socket>(server_socket->accept(peer));
        } catch (const std::exception& error) {
            if (!running) break;
            fail(error.what());
            // Out of descriptors the connection stays in the backlog and the listener stays
            // readable: retry after a pause rather than spin.
            pause_accepting();
            continue;
        }
        try {
            console_line("客户端连接：" + peer);
            if (!take_pending_slot()) {
                connection->shutdown();  // too many not yet admitted
                continue;
            }
            track(connection);
            if (!running) connection->shutdown();
            Spawner spawn;
            {
                std::lock_guard guard(connections_mutex_);
                spawn = spawn_receiver_;
            }
            try {
                spawn([self = shared_from_this(), connection] { self->receive_loop(connection); });
            } catch (...) {
                untrack(connection);
                release_pending_slot();
                throw;
            }
            failing = false;
        } catch (const std::exception& error) {
            // No thread or no memory for this one: it ends, the server goes on.
            connection->shutdown();
            fail(error.what());
        }
    }
    // This thread is the listening socket's only user, so it closes it; stop waits for that
    // so the port can be bound again at once.
    server_socket->close();
    std::lock_guard guard(connections_mutex_);
    listener_closed_ = true;
    listener_closed_signal_.notify_all();
}

void IntegratedServer::pause_accepting() {
    std::unique_lock guard(connections_mutex_);
    listener_closed_signal_.wait_for(guard, ACCEPT_RETRY, [this] { return !running; });
}

void IntegratedServer::receive_loop(SocketPtr client_socket) {
    std::string name;
    OutboxPtr outbox;
    bool pending = true;
    auto settle_pending = [&] {
        if (pending) release_pending_slot();
        pending = false;
    };
    try {
        const std::optional<Json> first = receive_first(*client_socket, Clock::now() + JOIN_DEADLINE);
        if (first && !is_empty_value(*first)) {
            if (!first->is_object()) throw PacketError("首个数据包不是对象");
            if (type_of(*first) == "connect") {
                const Json& payload = payload_of(*first);
                const auto id = payload.find("id");
                const auto room = payload.find("room");
                const std::string id_fault =
                    id != payload.end() && id->is_string() ? nickname_fault(id->get<std::string>()) : "加入请求缺少有效的昵称";
                const bool usable_room = room == payload.end() || room->is_string();
                if (!id_fault.empty()) {
                    console_line("拒绝连接：" + id_fault);
                } else if (!usable_room) {
                    console_line("拒绝连接：加入请求缺少有效的昵称");
                } else {
                    name = id->get<std::string>();
                    const std::string room_key = room == payload.end() ? std::string() : room->get<std::string>();
                    outbox = std::make_shared<Outbox>(client_socket);
                    bool admitted = false;
                    std::vector<OutboxPtr> touched;
                    {
                        MutexLock record(game.guard);
                        MutexLock guard(lock);
                        if (running) {
                            auto entry = std::find_if(clients.begin(), clients.end(),
                                                      [&](const auto& e) { return e.first == room_key; });
                            if (entry == clients.end()) entry = clients.insert(clients.end(), {room_key, {}});
                            RoomClients& members = entry->second;
                            if (members.size() < 2) {
                                auto same = std::find_if(members.begin(), members.end(),
                                                         [&](const auto& m) { return m.first == name; });
                                if (same != members.end())
                                    same->second = outbox;
                                else
                                    members.emplace_back(name, outbox);
                                if (!game.players.is_object()) game.players = Json::object();
                                Json& list = game.players["0"];
                                if (!list.is_array()) list = Json::array();
                                if (std::find(list.begin(), list.end(), Json(name)) == list.end()) list.push_back(name);
                                outbox->queue(Packet::create(Packet::make_mid(), "connect", 0, 0,
                                                             Json{{"players", game.players}}));
                                touched.push_back(outbox);
                                console_line("玩家 " + name + " 加入房间");
                                send_all_locked("connect", write_json(Json{{"type", "connect"}, {"players", game.players}}),
                                                nullptr, &touched);
                                admitted = true;
                            } else {
                                outbox->push("kill", Json{{"reason", "full"}});
                            }
                        }
                    }
                    flush_all(touched);
                    settle_pending();
                    if (!admitted) outbox->wait_flushed(Clock::now() + REFUSAL_FLUSH_LIMIT);
                    while (admitted && running) {
                        const std::optional<Json> data = Packet::receive(*client_socket);
                        if (!data || is_empty_value(*data)) break;
                        if (!data->is_object()) throw PacketError("数据包不是对象");
                        if (!handle_message(name, outbox, *data)) break;
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        console_line(std::string("接收错误：") + error.what());
    }
    settle_pending();

    std::vector<OutboxPtr> touched;
    if (outbox) {
        MutexLock record(game.guard);
        MutexLock guard(lock);
        // Only this very connection: a refused joiner or a replaced one must not remove
        // the client that holds the name now. Every removal is announced.
        if (holds_locked(name, outbox)) {
            remove_player_locked(name);
            announce_leave_locked(touched);
        }
    }
    flush_all(touched);
    if (outbox && !running) {
        // Stopped by the host: the closing notice is written, then the writer shuts the
        // connection down.
        outbox->finish();
    } else {
        if (outbox) outbox->end();
        client_socket->shutdown();
    }
    untrack(client_socket);
}

bool IntegratedServer::holds_locked(const std::string& name, const OutboxPtr& connection) const {
    for (const auto& [key, members] : clients)
        for (const auto& [member, held] : members)
            if (member == name && held == connection) return true;
    return false;
}

bool IntegratedServer::handle_message(const std::string& player_id, const OutboxPtr& from, const Json& data) {
    const std::string type = type_of(data);
    std::vector<OutboxPtr> touched;
    if (type == "content") {
        const Json& payload = payload_of(data);
        // Checked and written as text before the guard is taken: less work under it.
        check_snapshot(payload);
        const std::string payload_text = write_json(payload);
        {
            // Applied and queued under the record guard, so every client sees the states in
            // the order the host applied them.
            MutexLock record(game.guard);
            // A state read just before stop must not reach a record that has left the room.
            if (!running || game.server_instance.get() != this) return false;
            apply_snapshot(game, payload);
            MutexLock guard(lock);
            if (payload.contains("players")) drop_strangers_locked();
            // Always a state, whatever "type" the payload itself carries.
            send_all_locked("content", payload_text, &player_id, &touched);
        }
    } else if (type == "exit") {
        MutexLock record(game.guard);
        MutexLock guard(lock);
        // A leave request from a connection that a later join under the same name
        // replaced must not remove the newer one.
        if (!holds_locked(player_id, from)) return false;
        remove_player_locked(player_id);
        announce_leave_locked(touched);
    }
    flush_all(touched);
    return true;
}

void IntegratedServer::drop_strangers_locked() {
    // A table from a client may still list someone who has left since it was sent.
    Json& players = game.players;
    if (!players.is_object()) return;
    if (auto list = players.find("0"); list != players.end() && list->is_array()) {
        Json kept = Json::array();
        for (const auto& name : *list)
            if (listed(name, game.player_id, clients)) kept.push_back(name);
        if (kept.size() != list->size()) *list = std::move(kept);
    }
    for (const char* seat : {"1", "2"})
        if (auto held = players.find(seat);
            held != players.end() && held->is_string() && !listed(*held, game.player_id, clients))
            *held = nullptr;
}

void IntegratedServer::remove_player(const std::string& player_id) {
    MutexLock guard(lock);
    remove_player_locked(player_id);
}

void IntegratedServer::remove_player_locked(const std::string& player_id) {
    std::vector<std::string> keys;
    for (const auto& entry : clients) keys.push_back(entry.first);
    for (const auto& key : keys) {
        auto entry = std::find_if(clients.begin(), clients.end(), [&](const auto& e) { return e.first == key; });
        if (entry == clients.end()) continue;
        RoomClients& members = entry->second;
        auto member = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == player_id; });
        if (member == members.end()) continue;
        members.erase(member);
        console_line("玩家 " + player_id + " 离开房间");
        if (seat_holds(game.players, "1", player_id))
            game.players["1"] = nullptr;
        else if (seat_holds(game.players, "2", player_id))
            game.players["2"] = nullptr;
        if (game.players.is_object()) {
            if (auto list = game.players.find("0"); list != game.players.end() && list->is_array()) {
                auto it = std::find(list->begin(), list->end(), Json(player_id));
                if (it != list->end()) list->erase(it);
            }
        }
        if (members.empty()) clients.erase(entry);
    }
}

void IntegratedServer::announce_leave_locked(std::vector<OutboxPtr>& touched) {
    send_all_locked("exit", write_json(Json{{"type", "exit"}, {"players", game.players}}), nullptr, &touched);
}

void IntegratedServer::send_all_locked(std::string_view type, const std::string& payload_text,
                                       const std::string* exclude_id, std::vector<OutboxPtr>* touched) {
    std::optional<PacketCopies> copies;
    try {
        copies.emplace(type, 0, 0, payload_text);
    } catch (const std::exception& error) {
        console_line(std::string("广播错误：") + error.what());
        return;
    }
    for (const auto& [key, members] : clients)
        for (const auto& [name, connection] : members) {
            if (exclude_id && name == *exclude_id) continue;
            try {
                // Each copy with its own mid; the rest of its bytes are the same for all.
                // A full queue ends that connection as stalled; its receive thread then
                // removes it. With `touched`, the caller writes the copies itself once it
                // holds no lock; otherwise the writer threads do.
                std::string head = copies->head(Packet::make_mid());
                if (!touched) {
                    connection->push(std::move(head), copies->body());
                } else if (connection->queue(std::move(head), copies->body())) {
                    touched->push_back(connection);
                }
            } catch (const std::exception& error) {
                console_line(std::string("广播错误：") + error.what());
            }
        }
}

void IntegratedServer::broadcast(const Json& message) {
    const std::string type = message.contains("type") && message["type"].is_string() ? message["type"].get<std::string>()
                                                                                        : "broadcast";
    send_all(type, message, nullptr);
}

void IntegratedServer::broadcast_except(const std::string& exclude_id, const Json& message) {
    send_all("content", message, &exclude_id);
}

void IntegratedServer::send_all(std::string_view type, const Json& message, const std::string* exclude_id) {
    std::string text;
    try {
        text = write_json(message);
    } catch (const std::exception& error) {
        console_line(std::string("广播错误：") + error.what());
        return;
    }
    MutexLock guard(lock);
    send_all_locked(type, text, exclude_id, nullptr);
}

void IntegratedServer::stop() {
    running = false;
    console_line("服务器正在关闭...");
    std::vector<OutboxPtr> closing;
    {
        MutexLock guard(lock);
        for (const auto& [key, members] : clients)
            for (const auto& [name, connection] : members) {
                try {
                    connection->push("kill", Json{{"reason", "host_exit"}});
                } catch (const std::exception&) {
                }
                closing.push_back(connection);
            }
        // Emptied now: a connection ending from here on is nobody's leave to announce.
        clients.clear();
    }
    // Nothing here waits on a peer: each writer writes the notice (within the stall bound)
    // and, after the close delay, shuts its connection down, which ends its receive thread.
    const auto close_after = Clock::now() + CLOSE_DELAY;
    for (const auto& connection : closing) {
        connection->finish(close_after);
        untrack(connection->socket());  // not shut below, before its notice is out
    }
    shut_down_quietly();
    console_line("服务器已关闭");
}

void IntegratedServer::shut_down_quietly() {
    {
        std::lock_guard guard(connections_mutex_);
        running = false;
        listener_closed_signal_.notify_all();  // ends a pause between failed accepts
        for (const auto& connection : connections_) connection->shutdown();  // joiners that never spoke too
    }
    if (!server_socket) return;
    server_socket->shutdown();  // wakes the accept thread, which closes it
    std::unique_lock guard(connections_mutex_);
    listener_closed_signal_.wait_for(guard, std::chrono::seconds(2), [this] { return listener_closed_; });
}

void IntegratedServer::track(const SocketPtr& connection) {
    std::lock_guard guard(connections_mutex_);
    connections_.push_back(connection);
}

void IntegratedServer::untrack(const SocketPtr& connection) {
    std::lock_guard guard(connections_mutex_);
    std::erase(connections_, connection);
}

bool IntegratedServer::take_pending_slot() {
    std::lock_guard guard(connections_mutex_);
    if (pending_ >= MAX_PENDING) return false;
    ++pending_;
    return true;
}

void IntegratedServer::release_pending_slot() {
    std::lock_guard guard(connections_mutex_);
    --pending_;
}

IntegratedServer::ClientsTable IntegratedServer::clients_snapshot() {
    MutexLock guard(lock);
    return clients;
}

void GameTilora::broadcast_state() {
    if (!server_instance) return;
    server_instance->game.guard.assert_held();  // the server's record is this one
    server_instance->broadcast(host_state(*this));
}

std::string GameTilora::get_local_ip() {
    server_ip = local_ipv4_towards(LOCAL_IP_PROBE_ADDRESS).value_or("127.0.0.1");
    return server_ip;
}
