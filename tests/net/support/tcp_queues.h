#pragma once
// Whether the bytes written on a loopback connection have reached the other end and been
// taken by its reader, as the kernel's list of TCP sockets shows (/proc/net/tcp: both ends
// are on this machine). Under Wine the same file is reached through its drive Z:.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "net/support/raw_sockets.h"

namespace tcp_queues {

struct Queues {
    long unacknowledged = 0;  // written here, not yet taken in by the other end's system
    long unread = 0;          // taken in here, not yet read by this end's program
};

// The queues of the socket from local_port to remote_port; none when the list cannot be
// read here or holds no such socket.
inline std::optional<Queues> of(int local_port, int remote_port) {
    std::ifstream list("/proc/net/tcp");
    if (!list) return std::nullopt;
    std::string line;
    std::getline(list, line);  // the header
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const auto port_of = [](const std::string& address) {
            const auto colon = address.find(':');
            return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
        };
        if (port_of(local) != local_port || port_of(remote) != remote_port) continue;
        const auto colon = queues.find(':');
        if (colon == std::string::npos) return std::nullopt;
        return Queues{std::stol(queues.substr(0, colon), nullptr, 16), std::stol(queues.substr(colon + 1), nullptr, 16)};
    }
    return std::nullopt;
}

inline bool can_see() {
    std::ifstream list("/proc/net/tcp");
    return static_cast<bool>(list);
}

inline int peer_port(int fd) {
    sockaddr_in addr{};
    rawsock::length_t len = sizeof addr;
    if (::getpeername(rawsock::native(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// True once every byte written on `fd` has reached the far end and its reader has taken it.
inline bool taken_by_the_peer(int fd) {
    const int here = rawsock::local_port(fd), there = peer_port(fd);
    const auto sent = of(here, there), received = of(there, here);
    return sent && received && sent->unacknowledged == 0 && received->unread == 0;
}

}  // namespace tcp_queues
