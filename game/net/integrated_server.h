#pragma once
// The host's TCP server, running inside the game process.
//
// Locks, always taken in this order: the record's `guard`, then `members_mutex`, then an outbox's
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
#include "base/status.h"
#include "game_tilora.h"
#include "wire/outbox.h"
#include "wire/packet.h"
#include "wire/socket.h"

// Address whose route tells which local interface faces the network. Nothing is sent to it.
inline constexpr const char* LOCAL_IP_PROBE_ADDRESS = "8.8.8.8";

class IntegratedServer : public std::enable_shared_from_this<IntegratedServer> {
public:
    // An admitted client. No two members, nor a member and the host, have names of one
    // nickname_key; each name is kept as its client sent it.
    struct Member {
        std::string name;
        std::string room_key;  // the join request's "room": at most two members share one
        std::string address;   // the peer's IPv4 address, which may take the name over
        // None while away: its link broke without a leave request, and its place is kept
        // until `away_until` for a join from `address` under its name.
        OutboxPtr connection;
        std::chrono::steady_clock::time_point away_until{};
    };
    using Spawner = std::function<void(std::function<void()>)>;

    // A connection must have sent its whole join request by then.
    static constexpr std::chrono::seconds JOIN_DEADLINE{5};
    // Connections whose first bytes have not come yet; past it new ones are closed at once.
    static constexpr std::size_t MAX_UNSPOKEN = 32;
    // Desktop joins (their first bytes were a packet's) not yet admitted; past it a new one
    // is closed once its first bytes came.
    static constexpr std::size_t MAX_PENDING = 16;
    // HTTP requests being answered and browsers' WebSocket connections not yet admitted: a
    // cap of their own, since a browser opens several connections for a page.
    static constexpr std::size_t MAX_HTTP = 32;
    // A browser's connection that sent nothing this long gets a WebSocket ping, and one that
    // sent nothing for PING_GIVE_UP is over: a phone that went away without closing.
    static constexpr std::chrono::seconds PING_IDLE{5};
    static constexpr std::chrono::seconds PING_GIVE_UP{15};
    // How long the accept thread waits for a connection before it looks at `running`.
    static constexpr std::chrono::milliseconds ACCEPT_SLICE{50};
    // How long the place of a member whose link broke is kept for its rejoin.
    static constexpr std::chrono::milliseconds AWAY_LIMIT{30000};

    explicit IntegratedServer(GameTilora& game);

    // Listens on the role's server_port, or on a free port when that is 0, and sets
    // server_port to the port bound. Fails with the reason when it cannot listen; then
    // nothing is left running. Caller holds the record guard.
    Status start() REQUIRES(game.guard) EXCLUDES(members_mutex);
    // Caller holds the record guard.
    void stop() REQUIRES(game.guard) EXCLUDES(members_mutex);
    // Teardown without notices: wakes every thread of this server, and closes the
    // listening socket once its accept thread has left.
    void shut_down_quietly() EXCLUDES(members_mutex);

    void accept_loop() EXCLUDES(game.guard, members_mutex);
    void receive_loop(SocketPtr client_socket, std::string peer) EXCLUDES(game.guard, members_mutex);
    // One packet of an admitted client; false when its connection is to end.
    bool handle_message(const std::string& player_id, const OutboxPtr& from, const Json& data)
        EXCLUDES(game.guard, members_mutex);
    // Caller holds the record guard; takes `members_mutex`.
    void broadcast(const Json& message) REQUIRES(game.guard) EXCLUDES(members_mutex);

    int port() const { return port_; }
    std::vector<Member> members_snapshot() EXCLUDES(members_mutex);
    // The members whose place is kept while their link is down.
    std::vector<std::string> away_names() EXCLUDES(members_mutex);
    // Replaces AWAY_LIMIT; zero removes a broken link's member at once.
    void set_away_limit(std::chrono::milliseconds limit) EXCLUDES(members_mutex);

    GameTilora& game;
    SocketPtr server_socket;
    std::atomic<bool> running{false};

    // How receive threads are started; replaceable to inject failures. An empty one
    // restores the record's thread group.
    void set_spawner(Spawner spawner);

private:
    // Taken after the record's guard where both are needed.
    Mutex members_mutex;
    // The room's one list of who is in it: the record's players table is made from it.
    std::vector<Member> members GUARDED_BY(members_mutex);
    std::chrono::milliseconds away_limit_ GUARDED_BY(members_mutex) = AWAY_LIMIT;
    // A refused joiner's notice is written before its connection is shut.
    static constexpr std::chrono::seconds REFUSAL_FLUSH_LIMIT{2};

    // Which cap a connection counts against, as far as its first bytes tell.
    enum class Slot { none, unspoken, pending, http };
    // Moves `slot` to `to` (none releases it); false, and `slot` none, when `to` is full.
    bool change_slot(Slot& slot, Slot to) EXCLUDES(connections_mutex_);

    // The join request's checks and the admission; the outbox of an admitted connection,
    // or null once a refusal has been written. `outbox` is the connection's when it has
    // one already (a browser's), else one is made for packets.
    OutboxPtr admit(const SocketPtr& connection, const std::string& peer, const Json& payload, std::string& name,
                    OutboxPtr outbox = nullptr) EXCLUDES(game.guard, members_mutex);
    // A desktop client's connection, from its first bytes on.
    void serve_packets(const SocketPtr& connection, const std::string& peer, std::string first,
                       std::chrono::steady_clock::time_point deadline, Slot& slot, std::string& name,
                       OutboxPtr& outbox) EXCLUDES(game.guard, members_mutex);
    // An HTTP request: a file, an error, or the upgrade to a browser's WebSocket connection.
    void serve_http(const SocketPtr& connection, const std::string& peer, std::string first,
                    std::chrono::steady_clock::time_point deadline, Slot& slot, std::string& name, OutboxPtr& outbox, bool& keep_place)
        EXCLUDES(game.guard, members_mutex);
    void serve_websocket(const SocketPtr& connection, const std::string& peer, std::string rest, Slot& slot,
                         std::string& name, OutboxPtr& outbox, bool& keep_place) EXCLUDES(game.guard, members_mutex);
    // Seats an admitted joiner in the room and queues the room's news; the refusal's reason
    // instead when it may not join.
    std::string seat_member_locked(const std::string& name, const std::string& room_key, const std::string& address,
                                   const OutboxPtr& outbox, OutboxPtr& replaced, std::vector<OutboxPtr>& touched)
        REQUIRES(game.guard, members_mutex);
    // The handlers of a member's messages; false when its connection is to end.
    bool relay_state(const std::string& player_id, const OutboxPtr& from, const Json& data,
                     std::vector<OutboxPtr>& touched) EXCLUDES(game.guard, members_mutex);
    bool leave(const std::string& player_id, const OutboxPtr& from, const Json& data, std::vector<OutboxPtr>& touched)
        EXCLUDES(game.guard, members_mutex);
    // The end of a connection, however it ended: an admitted one that still holds its name
    // keeps its place for a while when `keep_place` (its link broke), else leaves the room
    // and the others are told.
    void end_connection(const std::string& name, const OutboxPtr& outbox, const SocketPtr& connection,
                        bool keep_place) EXCLUDES(game.guard, members_mutex);
    // Marks the member away; false when its place is not to be kept.
    bool keep_place_locked(const std::string& name, std::chrono::steady_clock::time_point& until)
        REQUIRES(game.guard, members_mutex);
    // Waits out an away member's time on a thread of its own, then lets it leave unless it
    // came back (or the server stopped) first.
    void expire_away(const std::string& name, std::chrono::steady_clock::time_point until)
        EXCLUDES(game.guard, members_mutex);
    void leave_if_still_away(const std::string& name, std::chrono::steady_clock::time_point until)
        EXCLUDES(game.guard, members_mutex);
    // A players table made from the members: the host and each member once, in the order
    // they came, and the seats of `seats` where they hold one of them, else nothing.
    PlayersTable table_locked(const Json& seats) const REQUIRES(game.guard, members_mutex);
    // The record's own table made anew that way.
    void settle_table_locked() REQUIRES(game.guard, members_mutex);
    // The member of that name (names are unique in the room), or the list's end.
    std::vector<Member>::iterator member_named_locked(const std::string& name) REQUIRES(members_mutex);
    std::vector<Member>::const_iterator member_named_locked(const std::string& name) const REQUIRES(members_mutex);
    void remove_member_locked(const std::string& name) REQUIRES(game.guard, members_mutex);
    void announce_leave_locked(std::vector<OutboxPtr>& touched) REQUIRES(game.guard, members_mutex);
    // With `touched`, the copies are only queued and their connections listed there for
    // the caller to flush once it holds no lock.
    void send_all_locked(std::string_view type, const std::string& payload_text, const std::string* exclude_id,
                         std::vector<OutboxPtr>* touched) REQUIRES(members_mutex);
    void send_all_locked(const PacketCopies& copies, const std::string* exclude_id, std::vector<OutboxPtr>* touched)
        REQUIRES(members_mutex);
    bool holds_locked(const std::string& name, const OutboxPtr& connection) const REQUIRES(members_mutex);
    bool is_member_locked(const std::string& name) const REQUIRES(game.guard, members_mutex);

    void track(const SocketPtr& connection) EXCLUDES(connections_mutex_);
    void untrack(const SocketPtr& connection) EXCLUDES(connections_mutex_);
    void pause_accepting() EXCLUDES(connections_mutex_);

    int port_ = 0;
    Mutex connections_mutex_;
    Spawner spawn_receiver_ GUARDED_BY(connections_mutex_);
    std::vector<SocketPtr> connections_ GUARDED_BY(connections_mutex_);  // every accepted connection
    // Connections holding each slot: accepted, not yet admitted or refused.
    std::size_t unspoken_ GUARDED_BY(connections_mutex_) = 0;
    std::size_t pending_ GUARDED_BY(connections_mutex_) = 0;
    std::size_t http_ GUARDED_BY(connections_mutex_) = 0;
    // The listening socket is closed once, by whichever of the accept thread and the
    // stopping thread comes last to it.
    bool accept_thread_left_ GUARDED_BY(connections_mutex_) = false;
    bool stop_gave_up_waiting_ GUARDED_BY(connections_mutex_) = false;
    std::condition_variable_any state_changed_;
};
