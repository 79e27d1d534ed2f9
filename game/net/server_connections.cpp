// A connection to the room's port from its first bytes to its end: a desktop client's
// packets, a browser's request, or a browser's WebSocket.
#include "net/integrated_server.h"

#include <algorithm>
#include <deque>
#include <optional>

#include "game_tilora.h"
#include "base/console.h"
#include "wire/envelope.h"
#include "wire/http.h"
#include "wire/websocket.h"

namespace {

using Clock = std::chrono::steady_clock;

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

    // Whether the peer sent its close frame.
    bool closed() const { return reader_.closed(); }

private:
    Socket& socket_;
    Outbox& outbox_;
    WebSocketReader reader_;
    std::deque<std::string> messages_;
    Clock::time_point heard_ = Clock::now();
    Clock::time_point pinged_{};
};

}  // namespace

void IntegratedServer::receive_loop(SocketPtr client_socket, std::string peer) {
    std::string name;
    OutboxPtr outbox;
    Slot slot = Slot::unspoken;
    bool keep_place = true;
    try {
        const auto deadline = Clock::now() + JOIN_DEADLINE;
        FirstBytes kind;
        std::string first = read_first_bytes(*client_socket, deadline, kind);
        if (kind == FirstBytes::http)
            serve_http(client_socket, peer, std::move(first), deadline, slot, name, outbox, keep_place);
        else
            serve_packets(client_socket, peer, std::move(first), deadline, slot, name, outbox);
    } catch (const NoMessage&) {
        // The stream ended: what follows is the same as for any loss.
    } catch (const PacketError& error) {
        // Not a broken link but a peer that broke the rules: its place is not kept.
        console_line(std::string("接收错误：") + error.what());
        keep_place = false;
    } catch (const std::exception& error) {
        console_line(std::string("接收错误：") + error.what());
    }
    change_slot(slot, Slot::none);
    end_connection(name, outbox, client_socket, keep_place);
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
                                  Clock::time_point deadline, Slot& slot, std::string& name, OutboxPtr& outbox, bool& keep_place) {
    if (!change_slot(slot, Slot::http)) return;  // too many browsers' requests at once
    std::string response;
    try {
        HeadRead head = read_request_head(*connection, std::move(first), deadline);
        if (wants_upgrade(head.request)) {
            const std::string answer = accept_upgrade(head.request, port_);
            outbox = std::make_shared<Outbox>(connection, Outbox::Framing::websocket);
            outbox->push_bytes(answer);
            serve_websocket(connection, peer, std::move(head.rest), slot, name, outbox, keep_place);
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
                                       Slot& slot, std::string& name, OutboxPtr& outbox, bool& keep_place) {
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
        // A close frame is the page leaving; a link that broke without one keeps its place.
        if (input.closed()) keep_place = false;
    } catch (const WebSocketError& refused) {
        // The browser is told why before its connection ends.
        outbox->push_bytes(websocket_close_frame(refused.code()));
        outbox->wait_flushed(Clock::now() + REFUSAL_FLUSH_LIMIT);
        throw;
    }
}
