// The host's server: listening, accepting, keeping track of connections, and stopping.
#include <algorithm>
#include <optional>

#include "base/console.h"
#include "game_tilora.h"
#include "net/integrated_server.h"
#include "net/network_role.h"
#include "wire/envelope.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stop closes its clients' connections no sooner than this after their closing notice.
constexpr auto CLOSE_DELAY = std::chrono::milliseconds(100);
// Between accept attempts while accepting fails (out of descriptors, memory...).
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);
// How long a stop waits for the accept thread to leave before leaving the listener's
// closing to it; a slice or two in practice.
constexpr auto LISTENER_CLOSE_LIMIT = std::chrono::seconds(2);

}  // namespace

IntegratedServer::IntegratedServer(GameTilora& game_in) : game(game_in) {
    set_spawner(nullptr);
}

void IntegratedServer::set_spawner(Spawner spawner) {
    if (!spawner)
        spawner = [&threads = game.network_threads](std::function<void()> body) { threads.spawn(std::move(body)); };
    MutexLock connections_lock(connections_mutex_);
    spawn_receiver_ = std::move(spawner);
}

Status IntegratedServer::start() {
    running = true;
    game.get_local_ip();
    try {
        NetworkRole& role = game.role();
        server_socket = std::make_shared<Socket>(Socket::listen_tcp(role.server_port, 2));
        port_ = role.server_port = server_socket->local_port();
        game.network_threads.spawn([self = shared_from_this()] { self->accept_loop(); });
    } catch (const std::exception& error) {
        running = false;
        server_socket.reset();
        return Status::failure(error.what());
    }
    console_line("服务器启动：0.0.0.0:" + std::to_string(port_));
    return Status::success();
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
            // Waits a slice at a time, so a stop is seen within one on every system
            // without shutting the listener down under this thread.
            std::optional<Socket> accepted = server_socket->accept_within(ACCEPT_SLICE, peer);
            if (!accepted) continue;
            connection = std::make_shared<Socket>(std::move(*accepted));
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
            Slot slot = Slot::none;
            if (!change_slot(slot, Slot::unspoken)) {
                connection->shutdown();  // too many that have not spoken yet
                continue;
            }
            track(connection);
            if (!running) connection->shutdown();
            Spawner spawn;
            {
                MutexLock connections_lock(connections_mutex_);
                spawn = spawn_receiver_;
            }
            try {
                spawn([self = shared_from_this(), connection, peer] { self->receive_loop(connection, peer); });
            } catch (...) {
                untrack(connection);
                change_slot(slot, Slot::none);
                throw;
            }
            failing = false;
        } catch (const std::exception& error) {
            // No thread or no memory for this one: it ends, the server goes on.
            connection->shutdown();
            fail(error.what());
        }
    }
    MutexLock connections_lock(connections_mutex_);
    accept_thread_left_ = true;
    if (stop_gave_up_waiting_) server_socket->close();
    state_changed_.notify_all();
}

void IntegratedServer::pause_accepting() {
    MutexLock connections_lock(connections_mutex_);
    if (running) state_changed_.wait_for(connections_lock, ACCEPT_RETRY);
}

void IntegratedServer::stop() {
    running = false;
    console_line("服务器正在关闭...");
    std::vector<OutboxPtr> closing;
    {
        MutexLock members_lock(members_mutex);
        for (const Member& m : members) {
            if (!m.connection) continue;  // away: nothing to tell
            try {
                m.connection->push(message_type::KILL, Json{{"reason", "host_exit"}});
            } catch (const std::exception&) {
            }
            closing.push_back(m.connection);
        }
        // Emptied now: a connection ending from here on is nobody's leave to announce.
        members.clear();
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
    MutexLock connections_lock(connections_mutex_);
    running = false;
    state_changed_.notify_all();  // ends a pause between failed accepts
    for (const auto& connection : connections_) connection->shutdown();  // joiners that never spoke too
    if (!server_socket || stop_gave_up_waiting_) return;
    // The accept thread looks at `running` once a slice; the listener is closed only once
    // it has left, so its descriptor cannot be reused under that thread.
    const auto deadline = Clock::now() + LISTENER_CLOSE_LIMIT;
    while (!accept_thread_left_)
        if (state_changed_.wait_until(connections_lock, deadline) == std::cv_status::timeout) break;
    if (accept_thread_left_)
        server_socket->close();
    else
        stop_gave_up_waiting_ = true;  // that thread closes it on its way out
}

void IntegratedServer::track(const SocketPtr& connection) {
    MutexLock connections_lock(connections_mutex_);
    connections_.push_back(connection);
}

void IntegratedServer::untrack(const SocketPtr& connection) {
    MutexLock connections_lock(connections_mutex_);
    std::erase(connections_, connection);
}

bool IntegratedServer::change_slot(Slot& slot, Slot to) {
    MutexLock connections_lock(connections_mutex_);
    auto count = [&](Slot kind) -> std::size_t* {
        switch (kind) {
            case Slot::unspoken: return &unspoken_;
            case Slot::pending: return &pending_;
            case Slot::http: return &http_;
            case Slot::none: break;
        }
        return nullptr;
    };
    if (std::size_t* held = count(slot)) --*held;
    slot = Slot::none;
    std::size_t* next = count(to);
    if (!next) return true;
    const std::size_t cap = to == Slot::unspoken ? MAX_UNSPOKEN : to == Slot::pending ? MAX_PENDING : MAX_HTTP;
    if (*next >= cap) return false;
    ++*next;
    slot = to;
    return true;
}

std::string GameTilora::get_local_ip() {
    try {
        role().server_ip = local_ipv4_towards(LOCAL_IP_PROBE_ADDRESS);
    } catch (const NetError&) {
        role().server_ip = "127.0.0.1";  // no route out: the room is still open on this machine
    }
    return role().server_ip;
}
