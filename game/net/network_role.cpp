// This machine's network role: its parts and their one ending.
#include "net/network_role.h"

#include <exception>

#include "base/console.h"
#include "net/integrated_server.h"
#include "wire/envelope.h"
#include "wire/join_attempt.h"
#include "net/join.h"
#include "wire/outbox.h"

NetworkRole& GameTilora::role() {
    if (!network) network = std::make_unique<NetworkRole>(*this);
    return static_cast<NetworkRole&>(*network);
}

const NetworkRole* GameTilora::role_if_made() const { return static_cast<const NetworkRole*>(network.get()); }

NetworkRole::NetworkRole(GameTilora& game) : game_(game) {}

NetworkRole::~NetworkRole() = default;

bool NetworkRole::linked() const {
    if (const auto* client = std::get_if<Client>(&state_)) return client->up;
    return hosting();
}

void NetworkRole::publish() {
    game_.guard.assert_held();  // the role is reached only under it
    if (hosting())
        game_.broadcast_state();
    else if (linked())
        game_.send_state_to_host();
}

bool NetworkRole::reconnecting() const { return rejoin() != nullptr; }

const std::shared_ptr<Rejoin>& NetworkRole::rejoin() const {
    static const std::shared_ptr<Rejoin> none;
    const auto* client = std::get_if<Client>(&state_);
    return client ? client->rejoin : none;
}

const std::shared_ptr<JoinAttempt>& NetworkRole::join_attempt() const {
    static const std::shared_ptr<JoinAttempt> none;
    const auto* joining = std::get_if<Joining>(&state_);
    return joining ? joining->attempt : none;
}

const SocketPtr& NetworkRole::link() const {
    static const SocketPtr none;
    const auto* client = std::get_if<Client>(&state_);
    return client ? client->link : none;
}

const std::shared_ptr<Outbox>& NetworkRole::outbox() const {
    static const std::shared_ptr<Outbox> none;
    const auto* client = std::get_if<Client>(&state_);
    return client ? client->outbox : none;
}

const std::shared_ptr<IntegratedServer>& NetworkRole::server() const {
    static const std::shared_ptr<IntegratedServer> none;
    const auto* host = std::get_if<Host>(&state_);
    return host ? host->server : none;
}

std::vector<std::string> NetworkRole::away_names() const {
    const std::shared_ptr<IntegratedServer>& host = server();
    return host ? host->away_names() : std::vector<std::string>();
}

void NetworkRole::start_joining(std::shared_ptr<JoinAttempt> attempt) { state_ = Joining{std::move(attempt)}; }

void NetworkRole::forget_join() {
    if (joining()) state_ = Offline{};
}

void NetworkRole::adopt_link(SocketPtr link) { state_ = Client{std::move(link), nullptr, true, nullptr}; }

void NetworkRole::adopt_outbox(std::shared_ptr<Outbox> outbox) {
    if (auto* client = std::get_if<Client>(&state_)) client->outbox = std::move(outbox);
}

void NetworkRole::mark_link_lost() {
    if (auto* client = std::get_if<Client>(&state_)) client->up = false;
}

void NetworkRole::start_rejoin(std::shared_ptr<Rejoin> rejoin) {
    if (auto* client = std::get_if<Client>(&state_)) client->rejoin = std::move(rejoin);
}

void NetworkRole::forget_rejoin() {
    if (auto* client = std::get_if<Client>(&state_)) client->rejoin.reset();
}

void NetworkRole::host(std::shared_ptr<IntegratedServer> server) { state_ = Host{std::move(server)}; }

void NetworkRole::cancel_join() {
    if (auto* joining = std::get_if<Joining>(&state_)) {
        if (joining->attempt) joining->attempt->cancel();
        state_ = Offline{};
    }
}

void NetworkRole::drop_link() {
    if (auto* client = std::get_if<Client>(&state_)) {
        if (client->link) client->link->shutdown();
        if (client->rejoin) client->rejoin->give_up();
        state_ = Offline{};
    }
}

// One role at a time: a server still running would go on admitting into this record, and
// a link still up would go on writing into it.
void NetworkRole::end(Farewell farewell) {
    cancel_join();
    if (auto* client = std::get_if<Client>(&state_); client && farewell == Farewell::Say && client->link &&
                                                     client->outbox) {
        try {
            client->outbox->push(message_type::EXIT, Json::object());
        } catch (const std::exception& error) {
            console_line(std::string("关闭连接错误: ") + error.what());
        }
        // The writer shuts the link down once the leave request is out (or the host has
        // stalled), which wakes the receive thread; nothing here waits for it.
        if (client->rejoin) client->rejoin->give_up();
        state_ = Offline{};
    }
    drop_link();
    if (auto* host = std::get_if<Host>(&state_)) {
        host->server->game.guard.assert_held();  // the server's record is this one, reached under its guard
        host->server->stop();  // its clients are told, and the port is free again
        state_ = Offline{};
    }
    lost_link_screen.reset();
}
