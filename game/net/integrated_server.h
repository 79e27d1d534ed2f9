#pragma once
// The host's TCP server, running inside the game process.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/packet.h"
#include "net/socket.h"

class GameTilora;

// Address whose route tells which local interface faces the network. Nothing is sent to it.
inline constexpr const char* LOCAL_IP_PROBE_ADDRESS = "8.8.8.8";

class IntegratedServer : public std::enable_shared_from_this<IntegratedServer> {
public:
    // Insertion-ordered at both levels: room key → (name → connection).
    using RoomClients = std::vector<std::pair<std::string, SocketPtr>>;
    using ClientsTable = std::vector<std::pair<std::string, RoomClients>>;

    IntegratedServer(std::string room_id, GameTilora& game);

    // Listens on the record's server_port. Returns "" once listening, otherwise the
    // reason; then nothing is left running. Caller holds the record guard.
    std::string start();
    // Caller holds the record guard.
    void stop();
    // Teardown without notices: wakes every thread of this server.
    void shut_down_quietly();

    void accept_loop();
    void receive_loop(SocketPtr client_socket);
    void handle_message(const std::string& player_id, const Json& data);
    void remove_player(const std::string& player_id);
    void broadcast(const Json& message);
    void broadcast_except(const std::string& exclude_id, const Json& message);

    int port() const { return port_; }
    ClientsTable clients_snapshot();

    std::string room_id;
    GameTilora& game;
    SocketPtr server_socket;
    std::atomic<bool> running{false};
    ClientsTable clients;  // guarded by lock
    std::recursive_mutex lock;

private:
    void send_locked(Socket& connection, std::string_view type, const Json& payload);
    bool holds(const std::string& name, const SocketPtr& connection);
    void track(const SocketPtr& connection);
    void untrack(const SocketPtr& connection);

    int port_ = 0;
    std::mutex connections_mutex_;
    std::vector<SocketPtr> connections_;  // every accepted connection, admitted or not
    bool listener_closed_ = false;
    std::condition_variable listener_closed_signal_;
};
