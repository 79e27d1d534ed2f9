// The host's integrated server: admission, relaying, leaving, broadcasting, stopping.
#include "net/integrated_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/console.h"
#include "net/envelope.h"
#include "net/nickname.h"
#include "net/snapshot.h"
#include "rules/game_tilora.h"

namespace {

// A peer that stops reading must not stall the host's frame loop for long.
constexpr auto SEND_TIMEOUT = std::chrono::milliseconds(500);
constexpr auto CLOSE_DELAY = std::chrono::milliseconds(100);




}  // namespace

IntegratedServer::IntegratedServer(std::string room_id_in, GameTilora& game_in)
    : room_id(std::move(room_id_in)), game(game_in) {}

std::string IntegratedServer::start() {
    running = true;
    game.get_local_ip();
    port_ = game.server_port;
    try {
        server_socket = std::make_shared<Socket>(Socket::listen_tcp(port_, 2));
    } catch (const NetError& error) {
        running = false;
        return error.what();
    }
    game.network_threads.spawn([self = shared_from_this()] { self->accept_loop(); });
    console_line("服务器启动：0.0.0.0:" + std::to_string(port_));
    return {};
}

void IntegratedServer::accept_loop() {
    while (running) {
        std::string peer;
        SocketPtr connection;
        try {
            connection = std::make_shared<Socket>(server_socket->accept(peer));
        } catch (const NetError& error) {
            if (!running) break;
            console_line(std::string("接受错误：") + error.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // e.g. out of descriptors
            continue;
        }
        console_line("客户端连接：" + peer);
        connection->set_send_timeout(SEND_TIMEOUT);
        track(connection);
        if (!running) connection->shutdown();
        game.network_threads.spawn([self = shared_from_this(), connection] { self->receive_loop(connection); });
    }
    // This thread is the listening socket's only user, so it closes it; stop waits for that
    // so the port can be bound again at once.
    server_socket->close();
    std::lock_guard guard(connections_mutex_);
    listener_closed_ = true;
    listener_closed_signal_.notify_all();
}

void IntegratedServer::receive_loop(SocketPtr client_socket) {
    std::string name;
    try {
        const std::optional<Json> first = Packet::receive(*client_socket);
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
                    bool admitted = false;
                    {
                        auto record = game.lock_record();
                        std::lock_guard guard(lock);
                        if (running) {
                            auto entry = std::find_if(clients.begin(), clients.end(),
                                                      [&](const auto& e) { return e.first == room_key; });
                            if (entry == clients.end()) entry = clients.insert(clients.end(), {room_key, {}});
                            RoomClients& members = entry->second;
                            if (members.size() < 2) {
                                auto same = std::find_if(members.begin(), members.end(),
                                                         [&](const auto& m) { return m.first == name; });
                                if (same != members.end())
                                    same->second = client_socket;
                                else
                                    members.emplace_back(name, client_socket);
                                if (!game.players.is_object()) game.players = Json::object();
                                Json& list = game.players["0"];
                                if (!list.is_array()) list = Json::array();
                                if (std::find(list.begin(), list.end(), Json(name)) == list.end()) list.push_back(name);
                                send_locked(*client_socket, "connect", Json{{"players", game.players}});
                                console_line("玩家 " + name + " 加入房间");
                                broadcast(Json{{"type", "connect"}, {"players", game.players}});
                                admitted = true;
                            } else {
                                send_locked(*client_socket, "kill", Json{{"reason", "full"}});
                            }
                        }
                    }
                    while (admitted && running) {
                        const std::optional<Json> data = Packet::receive(*client_socket);
                        if (!data || is_empty_value(*data)) break;
                        if (!data->is_object()) throw PacketError("数据包不是对象");
                        // A leave request from a connection that a later join under the same
                        // name replaced must not remove the newer one.
                        if (type_of(*data) == "exit" && !holds(name, client_socket)) break;
                        handle_message(name, *data);
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        console_line(std::string("接收错误：") + error.what());
    }

    if (!name.empty()) {
        auto record = game.lock_record();
        std::lock_guard guard(lock);
        // Only this very connection: a refused joiner or a replaced one must not remove
        // the client that holds the name now.
        if (holds(name, client_socket)) remove_player(name);
    }
    client_socket->shutdown();
    untrack(client_socket);
}

bool IntegratedServer::holds(const std::string& name, const SocketPtr& connection) {
    std::lock_guard guard(lock);
    for (const auto& [key, members] : clients)
        for (const auto& [member, held] : members)
            if (member == name && held == connection) return true;
    return false;
}

void IntegratedServer::handle_message(const std::string& player_id, const Json& data) {
    const std::string type = type_of(data);
    if (type == "content") {
        const Json& payload = payload_of(data);
        check_snapshot(payload);
        // Applied and relayed under the record guard, so every client sees the states in
        // the order the host applied them.
        auto record = game.lock_record();
        apply_snapshot(game, payload);
        broadcast_except(player_id, payload);
    } else if (type == "exit") {
        auto record = game.lock_record();
        remove_player(player_id);
        broadcast(Json{{"type", "exit"}, {"players", game.players}});
    }
}

void IntegratedServer::remove_player(const std::string& player_id) {
    std::lock_guard guard(lock);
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

void IntegratedServer::send_locked(Socket& connection, std::string_view type, const Json& payload) {
    try {
        // A write that fails may have left half a packet behind: the stream is unusable,
        // so end it and let its receive thread clean up.
        if (!Packet::send(connection, type, payload)) connection.shutdown();
    } catch (const PacketError& error) {
        console_line(std::string("广播错误：") + error.what());
    }
}

void IntegratedServer::broadcast(const Json& message) {
    std::lock_guard guard(lock);
    const std::string type = message.contains("type") && message["type"].is_string() ? message["type"].get<std::string>()
                                                                                        : "broadcast";
    for (const auto& [key, members] : clients)
        for (const auto& [name, connection] : members) send_locked(*connection, type, message);
}

void IntegratedServer::broadcast_except(const std::string& exclude_id, const Json& message) {
    std::lock_guard guard(lock);
    const std::string type = message.contains("type") && message["type"].is_string() ? message["type"].get<std::string>()
                                                                                        : "content";
    for (const auto& [key, members] : clients)
        for (const auto& [name, connection] : members)
            if (name != exclude_id) send_locked(*connection, type, message);
}

void IntegratedServer::stop() {
    running = false;
    console_line("服务器正在关闭...");
    {
        std::lock_guard guard(lock);
        for (const auto& [key, members] : clients)
            for (const auto& [name, connection] : members) {
                try {
                    Packet::send(*connection, "kill", Json{{"reason", "host_exit"}});
                } catch (const std::exception&) {
                }
            }
    }
    std::this_thread::sleep_for(CLOSE_DELAY);
    {
        std::lock_guard guard(lock);
        for (const auto& [key, members] : clients)
            for (const auto& [name, connection] : members) connection->shutdown();
        clients.clear();
    }
    shut_down_quietly();
    console_line("服务器已关闭");
}

void IntegratedServer::shut_down_quietly() {
    running = false;
    {
        std::lock_guard guard(connections_mutex_);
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

IntegratedServer::ClientsTable IntegratedServer::clients_snapshot() {
    std::lock_guard guard(lock);
    return clients;
}

void GameTilora::broadcast_state() {
    if (server_instance) server_instance->broadcast(host_state(*this));
}

std::string GameTilora::get_local_ip() {
    server_ip = "127.0.0.1";
    Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return server_ip;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(80);
    ::inet_pton(AF_INET, LOCAL_IP_PROBE_ADDRESS, &target.sin_addr);
    if (::connect(probe.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return server_ip;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        server_ip = text;
    return server_ip;
}
