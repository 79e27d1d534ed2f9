// The host's integrated server: admission, relaying, leaving, broadcasting (a connection's
// first bytes and what it is served are in server_connections.cpp; listening and stopping
// in server_listener.cpp).
#include "net/integrated_server.h"

#include <algorithm>

#include "game_tilora.h"
#include "base/console.h"
#include "wire/envelope.h"
#include "wire/nickname.h"
#include "net/network_role.h"
#include "net/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// The peer's IPv4 address out of the accept line's "('1.2.3.4', 5678)".
std::string address_of(const std::string& peer) {
    const auto open = peer.find('\'');
    const auto close = open == std::string::npos ? open : peer.find('\'', open + 1);
    return close == std::string::npos ? peer : peer.substr(open + 1, close - open - 1);
}

// The members of a state that mean something to a peer; anything else is not passed on.
Json known_members(const Json& payload) {
    Json kept = Json::object();
    for (const auto& [key, value] : payload.items())
        if (is_state_member(key)) kept[key] = value;
    return kept;
}

// Called with no lock held: each connection is written by this thread at once, as far as
// its peer takes it without waiting.
void flush_all(const std::vector<OutboxPtr>& touched) {
    for (const auto& connection : touched) connection->flush();
}

}  // namespace

OutboxPtr IntegratedServer::admit(const SocketPtr& connection, const std::string& peer, const Json& payload,
                                  std::string& name, OutboxPtr outbox) {
    const auto id = payload.find("id");
    const auto room = payload.find("room");
    try {
        if (id == payload.end() || !id->is_string()) throw PacketError(texts::NICKNAME_MISSING);
        check_nickname(id->get_ref<const std::string&>());
    } catch (const PacketError& fault) {
        console_line(std::string("拒绝连接：") + fault.what());
        return nullptr;
    }
    if (room != payload.end() && !room->is_string()) {
        console_line("拒绝连接：加入请求的房间无效");
        return nullptr;
    }
    name = id->get<std::string>();
    const std::string room_key = room == payload.end() ? std::string() : room->get<std::string>();

    if (!outbox) outbox = std::make_shared<Outbox>(connection);
    std::string refusal;
    OutboxPtr replaced;
    std::vector<OutboxPtr> touched;
    {
        MutexLock record(game.guard);
        MutexLock members_lock(members_mutex);
        if (!running) return nullptr;
        refusal = seat_member_locked(name, room_key, address_of(peer), outbox, replaced, touched);
    }
    if (replaced) replaced->end();  // no leave notice: the name stays in the room
    flush_all(touched);
    if (refusal.empty()) return outbox;
    if (refusal == texts::NAME_TAKEN) console_line("拒绝连接：" + name + " " + texts::NAME_TAKEN);
    outbox->push(message_type::KILL, Json{{"reason", refusal}});
    outbox->wait_flushed(Clock::now() + REFUSAL_FLUSH_LIMIT);
    outbox->end();
    name.clear();
    return nullptr;
}

std::string IntegratedServer::seat_member_locked(const std::string& name, const std::string& room_key,
                                                 const std::string& address, const OutboxPtr& outbox,
                                                 OutboxPtr& replaced, std::vector<OutboxPtr>& touched) {
    const auto sharing_key =
        std::count_if(members.begin(), members.end(), [&](const Member& m) { return m.room_key == room_key; });
    // Names are compared as players see them; the name is kept as it was sent.
    const std::string key = nickname_key(name);
    const auto held =
        std::find_if(members.begin(), members.end(), [&](const Member& m) { return nickname_key(m.name) == key; });
    // The room-full rule comes first, as it always has; the roster's own bound counts
    // only a name that would be new.
    if (sharing_key >= 2 || (held == members.end() && members.size() + 1 >= MAX_ROSTER)) return "full";
    if (key == nickname_key(game.player_id) || (held != members.end() && held->address != address))
        return texts::NAME_TAKEN;
    if (held != members.end()) {
        // The same machine back under its name, after a broken link (seen or not yet seen
        // here): it takes its place back. It gets the join reply and the room's state as
        // the host has it; nobody gets a join notice, so no machine leaves its screen.
        replaced = std::exchange(held->connection, outbox);
        held->away_until = {};
        held->room_key = room_key;
        const bool respelled = held->name != name;
        if (respelled) {
            // Back under another spelling of the name: its seat goes with it.
            for (const char* seat : SEAT_KEYS)
                if (const Json* entry = seat_entry(game.players, seat); entry && *entry == held->name)
                    game.players[seat] = name;
            held->name = name;
        }
        settle_table_locked();
        outbox->queue(Packet::create(Packet::make_mid(), message_type::CONNECT, 0, 0, Json{{"players", game.players}}));
        const Json state = host_state(game);
        outbox->queue(Packet::create(Packet::make_mid(), message_type::CONTENT, 0, 0, state));
        touched.push_back(outbox);
        console_line("玩家 " + name + " 重新连接");
        // The others learn a new spelling through the state, which changes no screen.
        if (respelled) send_all_locked(message_type::CONTENT, write_json(state), &name, &touched);
        return {};
    }
    members.push_back({name, room_key, address, outbox, {}});
    settle_table_locked();
    outbox->queue(Packet::create(Packet::make_mid(), message_type::CONNECT, 0, 0, Json{{"players", game.players}}));
    touched.push_back(outbox);
    console_line("玩家 " + name + " 加入房间");
    send_all_locked(message_type::CONNECT, write_json(Json{{"type", message_type::CONNECT}, {"players", game.players}}),
                    nullptr, &touched);
    return {};
}

void IntegratedServer::end_connection(const std::string& name, const OutboxPtr& outbox, const SocketPtr& connection,
                                      bool keep_place) {
    std::vector<OutboxPtr> touched;
    bool away = false;
    Clock::time_point until;
    if (outbox) {
        MutexLock record(game.guard);
        MutexLock members_lock(members_mutex);
        // Only this very connection: one that a later join under its name replaced must
        // not take the name out of the room. A member whose link broke keeps its place for
        // a while; every removal is announced.
        if (holds_locked(name, outbox)) {
            if (keep_place && keep_place_locked(name, until)) {
                away = true;
            } else {
                remove_member_locked(name);
                announce_leave_locked(touched);
            }
        }
    }
    flush_all(touched);
    if (away) {
        try {
            game.network_threads.spawn([self = shared_from_this(), name, until] { self->expire_away(name, until); });
        } catch (const std::exception& error) {
            console_line(std::string("接收错误：") + error.what());
            leave_if_still_away(name, until);  // no thread to wait with: the place goes now
        }
    }
    if (outbox && !running) {
        // Stopped by the host: the closing notice is written, then the writer shuts the
        // connection down.
        outbox->finish();
    } else {
        if (outbox) outbox->end();
        connection->shutdown();
    }
    untrack(connection);
}

bool IntegratedServer::keep_place_locked(const std::string& name, Clock::time_point& until) {
    if (!running || away_limit_.count() <= 0) return false;
    const auto it = member_named_locked(name);
    if (it == members.end()) return false;
    until = it->away_until = Clock::now() + away_limit_;
    it->connection = nullptr;
    console_line("玩家 " + name + " 掉线");
    return true;
}

void IntegratedServer::expire_away(const std::string& name, Clock::time_point until) {
    {
        MutexLock connections_lock(connections_mutex_);
        // A stop ends the wait: the room is closed and nobody is left to tell.
        if (wait_until_done(state_changed_, connections_lock, [&] { return !running; }, until)) return;
    }
    leave_if_still_away(name, until);
}

void IntegratedServer::leave_if_still_away(const std::string& name, Clock::time_point until) {
    std::vector<OutboxPtr> touched;
    {
        MutexLock record(game.guard);
        MutexLock members_lock(members_mutex);
        if (!running) return;
        // Only the same absence: a member that came back (and may have gone again since)
        // is not this wait's to remove.
        const auto it = member_named_locked(name);
        if (it == members.end() || it->connection || it->away_until != until) return;
        remove_member_locked(name);
        announce_leave_locked(touched);
    }
    flush_all(touched);
}

bool IntegratedServer::holds_locked(const std::string& name, const OutboxPtr& connection) const {
    const auto it = member_named_locked(name);
    return it != members.end() && it->connection == connection;
}

bool IntegratedServer::is_member_locked(const std::string& name) const {
    return name == game.player_id || member_named_locked(name) != members.end();
}

bool IntegratedServer::handle_message(const std::string& player_id, const OutboxPtr& from, const Json& data) {
    // What the host does with each type of message from a member; any other type is ignored.
    struct Handler {
        const char* type;
        bool (IntegratedServer::*handle)(const std::string&, const OutboxPtr&, const Json&, std::vector<OutboxPtr>&);
    };
    static constexpr Handler HANDLERS[] = {
        {message_type::CONTENT, &IntegratedServer::relay_state},
        {message_type::EXIT, &IntegratedServer::leave},
    };
    const std::string type = type_of(data);
    std::vector<OutboxPtr> touched;
    for (const Handler& handler : HANDLERS) {
        if (type != handler.type) continue;
        if (!(this->*handler.handle)(player_id, from, data, touched)) return false;
        break;
    }
    flush_all(touched);
    return true;
}

bool IntegratedServer::relay_state(const std::string& player_id, const OutboxPtr& from, const Json& data,
                                   std::vector<OutboxPtr>& touched) {
    // Checked in full, and cut to what peers know, before the guard is taken.
    const Json& payload = payload_of(data);
    check_snapshot(payload);
    Json state = known_members(payload);
    const auto sent_players = state.find("players");
    const bool has_players = sent_players != state.end();
    std::string text = write_json(state);
    // Applied and queued under the record guard, so every client sees the states in
    // the order the host applied them.
    MutexLock record(game.guard);
    // A state read just before stop must not reach a record that has left the room.
    if (!running || game.role().server().get() != this) return false;
    MutexLock members_lock(members_mutex);
    if (!holds_locked(player_id, from)) return false;  // replaced by a rejoin
    if (has_players) {
        // Only the seats come from the sender; who is in the room is the host's to say.
        // The record takes the table with the rest of the state below.
        PlayersTable table = table_locked(*sent_players);
        if (*sent_players != table) {
            *sent_players = std::move(table);
            text = write_json(state);
        }
    }
    std::optional<PacketCopies> copies;
    try {
        copies.emplace(message_type::CONTENT, 0, 0, text);
    } catch (const std::exception& error) {
        console_line("拒绝状态：" + player_id + " " + error.what());
        return false;
    }
    apply_snapshot(game, state);
    send_all_locked(*copies, &player_id, &touched);
    return true;
}

bool IntegratedServer::leave(const std::string& player_id, const OutboxPtr& from, const Json&,
                             std::vector<OutboxPtr>& touched) {
    MutexLock record(game.guard);
    MutexLock members_lock(members_mutex);
    // A leave request from a connection that a later join under the same name
    // replaced must not remove the newer one.
    if (!holds_locked(player_id, from)) return false;
    remove_member_locked(player_id);
    announce_leave_locked(touched);
    return true;
}

PlayersTable IntegratedServer::table_locked(const Json& seats) const {
    Json roster = Json::array({game.player_id});
    for (const Member& m : members) roster.push_back(m.name);
    Json table{{ROSTER_KEY, std::move(roster)}, {SEAT1_KEY, nullptr}, {SEAT2_KEY, nullptr}};
    for (const char* key : SEAT_KEYS) {
        const Json* entry = seat_entry(seats, key);
        if (entry && entry->is_string() && is_member_locked(entry->get_ref<const std::string&>())) table[key] = *entry;
    }
    return table;
}

void IntegratedServer::settle_table_locked() { game.players = table_locked(game.players); }

auto IntegratedServer::member_named_locked(const std::string& name) -> std::vector<Member>::iterator {
    return std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
}

auto IntegratedServer::member_named_locked(const std::string& name) const -> std::vector<Member>::const_iterator {
    return std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
}

void IntegratedServer::remove_member_locked(const std::string& name) {
    const auto it = member_named_locked(name);
    if (it == members.end()) return;
    members.erase(it);
    console_line("玩家 " + name + " 离开房间");
    settle_table_locked();
}

void IntegratedServer::announce_leave_locked(std::vector<OutboxPtr>& touched) {
    send_all_locked(message_type::EXIT, write_json(Json{{"type", message_type::EXIT}, {"players", game.players}}),
                    nullptr, &touched);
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
    send_all_locked(*copies, exclude_id, touched);
}

void IntegratedServer::send_all_locked(const PacketCopies& copies, const std::string* exclude_id,
                                       std::vector<OutboxPtr>* touched) {
    for (const Member& m : members) {
        if (!m.connection || (exclude_id && m.name == *exclude_id)) continue;
        try {
            // Each copy with its own mid; the rest of its bytes are the same for all.
            // A full queue ends that connection as stalled; its receive thread then
            // removes it. With `touched`, the caller writes the copies itself once it
            // holds no lock; otherwise the writer threads do.
            std::string head = copies.head(Packet::make_mid());
            if (!touched) {
                m.connection->push(std::move(head), copies.body());
            } else {
                m.connection->queue(std::move(head), copies.body());
                touched->push_back(m.connection);
            }
        } catch (const std::exception& error) {
            console_line(std::string("广播错误：") + error.what());
        }
    }
}

void IntegratedServer::broadcast(const Json& message) {
    const std::string type = message.contains("type") && message["type"].is_string() ? message["type"].get<std::string>()
                                                                                        : message_type::BROADCAST;
    std::string text;
    try {
        text = write_json(message);
    } catch (const std::exception& error) {
        console_line(std::string("广播错误：") + error.what());
        return;
    }
    MutexLock members_lock(members_mutex);
    send_all_locked(type, text, nullptr, nullptr);
}

std::vector<IntegratedServer::Member> IntegratedServer::members_snapshot() {
    MutexLock members_lock(members_mutex);
    return members;
}

std::vector<std::string> IntegratedServer::away_names() {
    MutexLock members_lock(members_mutex);
    std::vector<std::string> names;
    for (const Member& m : members)
        if (!m.connection) names.push_back(m.name);
    return names;
}

void IntegratedServer::set_away_limit(std::chrono::milliseconds limit) {
    MutexLock members_lock(members_mutex);
    away_limit_ = limit;
}

void GameTilora::broadcast_state() {
    const std::shared_ptr<IntegratedServer>& server = role().server();
    if (!server) return;
    server->game.guard.assert_held();  // the server's record is this one
    server->broadcast(host_state(*this));
}
