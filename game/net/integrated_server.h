#pragma once
// The host's TCP server, running inside the game process.
//
// Locks, always taken in this order: the record's `guard`, then `lock`, then an outbox's
// own mutex or `connections_mutex_`. No lock is held across a write to a peer or a wait
// on one: packets are built under the locks and queued on each connection's Outbox.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "game_tilora.h"
#include "net/outbox.h"
#include "net/packet.h"
#include "net/socket.h"

// Address whose route tells which local interface faces the network. Nothing is sent to it.
inline constexpr const char* LOCAL_IP_PROBE_ADDRESS = "8.8.8.8";

class IntegratedServer : public std::enable_shared_from_this<IntegratedServer> {
public:
    // Insertion-ordered at both levels: room key → (name → connection).
    using RoomClients = std::vector<std::pair<std::string, OutboxPtr>>;
    using ClientsTable = std::vector<std::pair<std::string, RoomClients>>;
    using Spawner = std::function<void(std::function<void()>)>;

    // A connection must have sent its whole join request by then.
    static constexpr std::chrono::seconds JOIN_DEADLINE{5};
    // Connections not yet admitted; past it new ones are closed at once.
    static constexpr std::size_t MAX_PENDING = 16;

    explicit IntegratedServer(GameTilora& game);

    // Listens on the record's server_port, or on a free port when that is 0, and sets
    // server_port to the port bound. Returns "" once listening, otherwise the reason;
    // then nothing is left running. Caller holds the record guard.
    std::string start() REQUIRES(game.guard) EXCLUDES(lock);
    // Caller holds the record guard.
    void stop() REQUIRES(game.guard) EXCLUDES(lock);
    // Teardown without notices: wakes every thread of this server.
    void shut_down_quietly() EXCLUDES(lock);

    void accept_loop() EXCLUDES(game.guard, lock);
    void receive_loop(SocketPtr client_socket) EXCLUDES(game.guard, lock);
    // One packet of an admitted client; false when its connection is to end.
    bool handle_message(const std::string& player_id, const OutboxPtr& from, const Json& data)
        EXCLUDES(game.guard, lock);
    // Caller holds the record guard; these take `lock`.
    void remove_player(const std::string& player_id) REQUIRES(game.guard) EXCLUDES(lock);
    void broadcast(const Json& message) REQUIRES(game.guard) EXCLUDES(lock);
    void broadcast_except(const std::string& exclude_id, const Json& message) REQUIRES(game.guard) EXCLUDES(lock);

    int port() const { return port_; }
    ClientsTable clients_snapshot() EXCLUDES(lock);

    GameTilora& game;
    SocketPtr server_socket;
    std::atomic<bool> running{false};

    // How receive threads are started; replaceable to inject failures. An empty one
    // restores the record's thread group.
    void set_spawner(Spawner spawner);

private:
    // Taken after the record's guard where both are needed.
    Mutex lock;
    ClientsTable clients GUARDED_BY(lock);

    // The message written once as text, then queued for every admitted client but the excluded.
    void send_all(std::string_view type, const Json& message, const std::string* exclude_id) EXCLUDES(lock);
    // Caller holds `lock` (and the record guard where the record is read or written).
    void remove_player_locked(const std::string& player_id) REQUIRES(game.guard, lock);
    void announce_leave_locked(std::vector<OutboxPtr>& touched) REQUIRES(game.guard, lock);
    // With `touched`, the copies are only queued and their connections listed there for
    // the caller to flush once it holds no lock.
    void send_all_locked(std::string_view type, const std::string& payload_text, const std::string* exclude_id,
                         std::vector<OutboxPtr>* touched) REQUIRES(lock);
    bool holds_locked(const std::string& name, const OutboxPtr& connection) const REQUIRES(lock);
    void drop_strangers_locked() REQUIRES(game.guard, lock);

    void track(const SocketPtr& connection);
    void untrack(const SocketPtr& connection);
    bool take_pending_slot();
    void release_pending_slot();
    void pause_accepting();

    int port_ = 0;
    std::mutex connections_mutex_;
    Spawner spawn_receiver_;  // guarded by connections_mutex_
    std::vector<SocketPtr> connections_;  // every accepted connection, admitted or not
    std::size_t pending_ = 0;             // accepted, not yet admitted or refused
    bool listener_closed_ = false;
    std::condition_variable listener_closed_signal_;
};
