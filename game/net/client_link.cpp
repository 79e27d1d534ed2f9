// A client's link to its host: joining, the receive thread, and publishing.
#include <sys/socket.h>

#include "net/console.h"
#include "net/envelope.h"
#include "net/outbox.h"
#include "net/snapshot.h"
#include "rules/game_tilora.h"

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(6);
// A host that accepts and never answers must not hold the window for ever.
constexpr auto JOIN_REPLY_TIMEOUT = std::chrono::seconds(6);
constexpr auto SEND_TIMEOUT = std::chrono::milliseconds(500);

}  // namespace

std::string GameTilora::connect_to_server() {
    is_host = false;
    room_id = unix_seconds_text();
    player_id = nickname_from_box();
    const std::string address = trimmed(ip_box.text);
    if (address.empty()) return "请输入服务器IP";
    server_port = parse_port(address);
    const std::string host = address.substr(0, address.find(':'));

    // A link that is still up would go on writing into this record: end it first.
    if (my_socket) my_socket->shutdown();
    my_socket.reset();

    SocketPtr link;
    try {
        link = std::make_shared<Socket>(Socket::connect_tcp(host, server_port, CONNECT_TIMEOUT));
        my_socket = link;
        link->set_send_timeout(SEND_TIMEOUT);
        Packet::send(*link, "connect", Json{{"id", player_id}, {"room", room_id}});

        link->set_receive_timeout(JOIN_REPLY_TIMEOUT);
        std::optional<Json> reply;
        try {
            reply = Packet::receive(*link);
        } catch (const ReadTimeout&) {
            reply.reset();
        }
        link->set_receive_timeout(std::chrono::milliseconds(0));

        std::string failure;
        if (!reply || is_empty_value(*reply)) {
            failure = "连接失败：无响应";
        } else if (!reply->is_object()) {
            throw PacketError("回复不是对象");
        } else if (const std::string type = type_of(*reply); type == "connect") {
            const Json& payload = payload_of(*reply);
            const auto table = payload.find("players");
            Json joined = table == payload.end() ? Json::object() : *table;
            check_players(joined);
            players = std::move(joined);
            is_connected = true;
            game_state = ROOM;
            start_client_receive();
            server_ip = host;
            return {};
        } else if (type == "kill") {
            const Json& payload = payload_of(*reply);
            const auto reason = payload.find("reason");
            failure = "连接失败：" + (reason == payload.end() ? std::string("未知错误")
                                      : reason->is_string() ? reason->get<std::string>()
                                                            : write_json(*reason));
        } else {
            failure = "连接失败：未知响应";
        }
        link->shutdown();
        my_socket.reset();
        return failure;
    } catch (const ConnectTimeout&) {
        if (link) link->shutdown();
        my_socket.reset();
        return "连接失败：连接超时";
    } catch (const std::exception& error) {
        if (link) link->shutdown();
        my_socket.reset();
        return std::string("连接失败：") + error.what();
    }
}

void GameTilora::start_client_receive() {
    // States and the leave request go out through the link's own writer, so the frame
    // loop never waits on the host.
    try {
        my_outbox = std::make_shared<Outbox>(my_socket);
        network_threads.spawn([this, link = my_socket] { client_receive_loop(link); });
    } catch (const std::exception& error) {
        // No thread for it: the link ends as lost.
        console_line(std::string("接收错误: ") + error.what());
        my_socket->shutdown();
        my_outbox.reset();
        is_connected = false;
    }
}

void GameTilora::client_receive_loop(SocketPtr link) {
    try {
        for (;;) {
            {
                auto record = lock_record();
                if (!is_connected || my_socket != link) break;
            }
            const std::optional<Json> data = Packet::receive(*link);
            if (!data || is_empty_value(*data)) break;
            if (!data->is_object()) throw PacketError("数据包不是对象");
            auto record = lock_record();
            if (my_socket != link) break;  // replaced or closed while this read was waiting
            handle_server_message(*data);
        }
    } catch (const std::exception& error) {
        console_line(std::string("接收错误: ") + error.what());
    }
    auto record = lock_record();
    if (my_socket == link) is_connected = false;
}

void GameTilora::handle_server_message(const Json& data) {
    const std::string type = type_of(data);
    if (type == "content") {
        const Json& payload = payload_of(data);
        check_snapshot(payload);
        apply_snapshot(*this, payload);
    } else if (type == "exit" || type == "connect") {
        const Json& payload = payload_of(data);
        const Json* table = nullptr;
        if (const auto it = payload.find("players"); it != payload.end())
            table = &*it;
        else if (const auto outer = data.find("players"); outer != data.end())
            table = &*outer;
        if (table && !is_empty_value(*table)) check_players(*table);
        game_state = ROOM;
        if (table && !is_empty_value(*table)) players = *table;
    } else if (type == "kill") {
        game_state = MENU;
        is_connected = false;
        if (my_socket) {
            my_socket->shutdown();
            my_socket.reset();
        }
        my_outbox.reset();
        console_line("连接断开");
    }
}

void GameTilora::send_state_to_host() {
    if (!my_socket || !is_connected || !my_outbox) return;
    try {
        // A host that stopped taking states has its link ended by the outbox as stalled.
        my_outbox->push("content", client_state(*this));
    } catch (const std::exception& error) {
        console_line(std::string("发送错误: ") + error.what());
    }
}
