#pragma once
// Rooms found on the local network without typing an address. While the connection
// screen shows, a RoomFinder asks every ASK_INTERVAL and keeps the record's found_rooms;
// while this machine hosts a room, a RoomAnswerer answers the askers. Both run on threads
// of the record's group, never wait on anyone but their own socket, and send nothing
// while holding a lock. The record starts and stops them in follow_discovery.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "game_tilora.h"
#include "wire/discovery.h"
#include "wire/socket.h"

class RoomFinder {
public:
    // Rooms remembered at once; further rooms push out the one found longest ago.
    static constexpr std::size_t MAX_ROOMS = 16;

    explicit RoomFinder(GameTilora& game) : game(game) {}
    // Opens the socket and starts asking on a thread of the record's group.
    static std::shared_ptr<RoomFinder> start(GameTilora& game) REQUIRES(game.guard);
    // The thread ends soon after; nothing is written into the record from now on.
    void stop() REQUIRES(game.guard);

    GameTilora& game;

private:
    void run() EXCLUDES(game.guard);
    void publish(const std::vector<discovery::FoundRoom>& rooms) EXCLUDES(game.guard);

    Socket socket_;
    std::atomic<bool> stopping_{false};
    bool stopped_ GUARDED_BY(game.guard) = false;
};

class RoomAnswerer {
public:
    explicit RoomAnswerer(std::uint32_t token) : token_(token) {}
    // Binds UDP port discovery::PORT, shared with other hosts of this machine, and answers
    // on a thread of `threads` with what `room` says of the room; the nonce and the token
    // are filled in per answer. Askers outside the local networks, and sources that are
    // 255.255.255.255 or a network or broadcast address of this machine's interfaces, get
    // no answer. When the port cannot be bound, one console line says so and nothing answers.
    static std::shared_ptr<RoomAnswerer> start(ThreadGroup& threads, discovery::Answer room);
    void set_room(discovery::Answer room);
    void stop();

private:
    void run();

    Socket socket_;
    std::atomic<bool> stopping_{false};
    const std::uint32_t token_;
    Mutex room_mutex_;
    discovery::Answer room_ GUARDED_BY(room_mutex_);
};

// False when the environment turns finding rooms off (TILORA_DISCOVERY=off).
bool discovery_allowed(const char* setting);
