// The host's integrated server: admission, relaying, leaving, broadcasting (listening and
// stopping are in server_listener.cpp).
#include "net/integrated_server.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "game_tilora.h"
#include "base/console.h"
#include "wire/envelope.h"
#include "wire/http.h"
#include "wire/nickname.h"
#include "wire/websocket.h"
#include "net/network_role.h"
#include "net/snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// A refused joiner's notice is written before its connection is shut.
constexpr auto REFUSAL_FLUSH_LIMIT = std::chrono::seconds(2);
// How long a browser's connection waits for bytes before it looks for a shutdown again.
constexpr auto READ_SLICE = std::chrono::milliseconds(500);

// The first bytes of a connection, until they tell a packet from an HTTP request. Never
// more than a packet's length header at a time, so nothing past it is taken from a packet.
std::string read_first_bytes(Socket& socket, Clock::time_point deadline, FirstBytes& kind) {
    std::string first;
    while ((kind = sniff_protocol(first)) == FirstBytes::need_more) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !wait_readable(socket, left)) throw NoMessage("nothing came in time");
        char bytes[Packet::HEADER_SIZE];
        const std::size_t got = socket.read_some(bytes, sizeof bytes);
        if (got == 0) throw NoMessage("the peer closed the stream");
        first.append(bytes, got);
    }
    return first;
}

// The join request, read in full by the deadline however slowly the peer sends it, after
// the `first` bytes already read. A request that is not in by then is no message.
Json receive_first(Socket& socket, std::string first, Clock::time_point deadline) {
    auto read_exact = [&](std::size_t n) {
        std::string bytes(n, '\0');
        std::size_t held = std::min(n, first.size());
        std::copy_n(first.begin(), held, bytes.begin());
        first.erase(0, held);
        while (held < n) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !wait_readable(socket, left)) throw NoMessage("no join request in time");
            const std::size_t got = socket.read_some(bytes.data() + held, n - held);
            if (got == 0) throw NoMessage("the peer closed the stream");
            held += got;
        }
        return bytes;
    };
    const std::uint32_t length = Packet::body_length(read_exact(Packet::HEADER_SIZE));
    return parse_body(read_exact(length));
}

// A browser's side of a WebSocket connection: its messages in order, its pings answered,
// and a ping of ours when it has been quiet.
class BrowserInput {
public:
    BrowserInput(Socket& socket, Outbox& outbox) : socket_(socket), outbox_(outbox) {}

    void feed(std::string_view bytes) {
        WebSocketReader::Input input = reader_.feed(bytes);
        if (!input.replies.empty()) outbox_.push_bytes(std::move(input.replies));
        for (std::string& message : input.messages) messages_.push_back(std::move(message));
    }

    // The next message, or nullopt once the stream ended, the peer closed, `deadline`
    // passed, or the peer has been silent for PING_GIVE_UP.
    std::optional<std::string> next(Clock::time_point deadline) {
        while (messages_.empty()) {
            if (reader_.closed() || socket_.was_shut_down()) return std::nullopt;
            const auto now = Clock::now();
            if (now >= deadline || now - heard_ >= IntegratedServer::PING_GIVE_UP) return std::nullopt;
            // One ping per quiet spell: the browser's pong, or anything else, ends it.
            if (now - heard_ >= IntegratedServer::PING_IDLE && heard_ >= pinged_) {
                outbox_.push_bytes(websocket_frame(WebSocketOpcode::ping, ""));
                pinged_ = now;
            }
            const auto next_ping = heard_ >= pinged_ ? heard_ + IntegratedServer::PING_IDLE : Clock::time_point::max();
            // A slice at most, so a shutdown is seen where it does not wake the wait.
            const auto wake = std::min({deadline, next_ping, heard_ + IntegratedServer::PING_GIVE_UP, now + READ_SLICE});
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
            if (!wait_readable(socket_, std::max(wait, std::chrono::milliseconds(1)))) continue;
            char bytes[4096];
            const std::size_t got = socket_.read_some(bytes, sizeof bytes);
            if (got == 0) return std::nullopt;
            heard_ = Clock::now();
            feed(std::string_view(bytes, got));
        }
        std::string message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }

private:
    Socket& socket_;
    Outbox& outbox_;
    WebSocketReader reader_;
    std::deque<std::string> messages_;
    Clock::time_point heard_ = Clock::now();
    Clock::time_point pinged_{};
};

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

void IntegratedServer::receive_loop(SocketPtr client_socket, std::string peer) {
    std::string name;
    OutboxPtr outbox;
    Slot slot = Slot::unspoken;
    try {
        const auto deadline = Clock::now() + JOIN_DEADLINE;
        FirstBytes kind;
        std::string first = read_first_bytes(*client_socket, deadline, kind);
        if (kind == FirstBytes::http)
            serve_http(client_socket, peer, std::move(first), deadline, slot, name, outbox);
        else
            serve_packets(client_socket, peer, std::move(first), deadline, slot, name, outbox);
    } catch (const NoMessage&) {
        // The stream ended: what follows is the same as for any loss.
    } catch (const std::exception& error) {
        console_line(std::string("接收错误：") + error.what());
    }
    change_slot(slot, Slot::none);
    end_connection(name, outbox, client_socket);
}

void IntegratedServer::serve_packets(const SocketPtr& connection, const std::string& peer, std::string first,
                                     Clock::time_point deadline, Slot& slot, std::string& name, OutboxPtr& outbox) {
    if (!change_slot(slot, Slot::pending)) return;  // too many joins not yet admitted
    const Json data = receive_first(*connection, std::move(first), deadline);
    if (is_empty_value(data)) return;
    if (!data.is_object()) throw PacketError("首个数据包不是对象");
    if (type_of(data) != message_type::CONNECT) return;
    outbox = admit(connection, peer, payload_of(data), name);
    change_slot(slot, Slot::none);
    while (outbox && running) {
        const Json message = Packet::receive(*connection);
        if (is_empty_value(message)) break;
        if (!message.is_object()) throw PacketError("数据包不是对象");
        if (!handle_message(name, outbox, message)) break;
    }
}

void IntegratedServer::serve_http(const SocketPtr& connection, const std::string& peer, std::string first,
                                  Clock::time_point deadline, Slot& slot, std::string& name, OutboxPtr& outbox) {
    if (!change_slot(slot, Slot::http)) return;  // too many browsers' requests at once
    std::string response;
    try {
        HeadRead head = read_request_head(*connection, std::move(first), deadline);
        if (wants_upgrade(head.request)) {
            const std::string answer = accept_upgrade(head.request, port_);
            outbox = std::make_shared<Outbox>(connection, Outbox::Framing::websocket);
            outbox->push_bytes(answer);
            serve_websocket(connection, peer, std::move(head.rest), slot, name, outbox);
            return;
        }
        response = http_response(head.request);
    } catch (const HttpError& refused) {
        response = http_error_response(refused.status());
    }
    // One response per connection, written within the stall bound; the connection then ends.
    connection->set_send_timeout(Outbox::STALL_TIME);
    connection->write_all(response.data(), response.size());
}

void IntegratedServer::serve_websocket(const SocketPtr& connection, const std::string& peer, std::string rest,
                                       Slot& slot, std::string& name, OutboxPtr& outbox) {
    BrowserInput input(*connection, *outbox);
    auto next_message = [&](Clock::time_point deadline) -> std::optional<Json> {
        std::optional<std::string> text = input.next(deadline);
        if (!text) return std::nullopt;
        Json data = parse_body(*text);
        if (!data.is_object()) throw PacketError("数据包不是对象");
        return data;
    };
    try {
        input.feed(rest);
        const std::optional<Json> first = next_message(Clock::now() + JOIN_DEADLINE);
        if (!first || type_of(*first) != message_type::CONNECT) return;
        OutboxPtr admitted = admit(connection, peer, payload_of(*first), name, outbox);
        change_slot(slot, Slot::none);
        while (admitted && running) {
            const std::optional<Json> data = next_message(Clock::time_point::max());
            if (!data || !handle_message(name, admitted, *data)) break;
        }
    } catch (const WebSocketError& refused) {
        // The browser is told why before its connection ends.
        outbox->push_bytes(websocket_close_frame(refused.code()));
        outbox->wait_flushed(Clock::now() + REFUSAL_FLUSH_LIMIT);
        throw;
    }
}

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
        // The same machine back under its name (a dropped link it has not seen end
        // yet): the new connection takes over the name and its seat.
        replaced = std::exchange(held->connection, outbox);
        held->room_key = room_key;
        if (held->name != name) {
            // Back under another spelling of the name: its seat goes with it.
            for (const char* seat : SEAT_KEYS)
                if (const Json* entry = seat_entry(game.players, seat); entry && *entry == held->name)
                    game.players[seat] = name;
            held->name = name;
        }
    } else {
        members.push_back({name, room_key, address, outbox});
    }
    settle_table_locked();
    outbox->queue(Packet::create(Packet::make_mid(), message_type::CONNECT, 0, 0, Json{{"players", game.players}}));
    touched.push_back(outbox);
    console_line("玩家 " + name + " 加入房间");
    send_all_locked(message_type::CONNECT, write_json(Json{{"type", message_type::CONNECT}, {"players", game.players}}),
                    nullptr, &touched);
    return {};
}

void IntegratedServer::end_connection(const std::string& name, const OutboxPtr& outbox, const SocketPtr& connection) {
    std::vector<OutboxPtr> touched;
    if (outbox) {
        MutexLock record(game.guard);
        MutexLock members_lock(members_mutex);
        // Only this very connection: one that a later join under its name replaced must
        // not take the name out of the room. Every removal is announced.
        if (holds_locked(name, outbox)) {
            remove_member_locked(name);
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
        connection->shutdown();
    }
    untrack(connection);
}

bool IntegratedServer::holds_locked(const std::string& name, const OutboxPtr& connection) const {
    return std::any_of(members.begin(), members.end(),
                       [&](const Member& m) { return m.name == name && m.connection == connection; });
}

bool IntegratedServer::is_member_locked(const std::string& name) const {
    return name == game.player_id ||
           std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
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

void IntegratedServer::remove_member_locked(const std::string& name) {
    const auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.name == name; });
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
        if (exclude_id && m.name == *exclude_id) continue;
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

void GameTilora::broadcast_state() {
    const std::shared_ptr<IntegratedServer>& server = role().server();
    if (!server) return;
    server->game.guard.assert_held();  // the server's record is this one
    server->broadcast(host_state(*this));
}
