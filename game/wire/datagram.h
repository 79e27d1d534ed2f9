#pragma once
// IPv4 UDP for finding rooms: a socket that sends and receives single datagrams without
// ever blocking, and the broadcast addresses of this machine's networks. datagram_posix.cpp
// and datagram_win32.cpp hold what the platforms do differently. Addresses are 32-bit
// numbers in host order, as in wire/discovery.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "wire/socket.h"

// A socket bound to 0.0.0.0:`port` (0: any free port), non-blocking, allowed to send to
// broadcast addresses. With `shared`, other sockets may bind the same port (address
// reuse), and broadcasts reach each of them. Throws NetError.
Socket open_udp(int port, bool shared);

// One datagram. Like any datagram it may be lost, so one the system does not take is
// simply not sent: the asking repeats, and an asker that missed an answer asks again.
void send_datagram(const Socket& socket, std::uint32_t address, int port, std::string_view bytes) noexcept;

struct ReceivedDatagram {
    std::uint32_t address = 0;
    int port = 0;
    // The datagram's own length, which exceeds the buffer when it was cut.
    std::size_t size = 0;
};
// The next waiting datagram, its first `capacity` bytes in `buffer`; nothing when none waits.
std::optional<ReceivedDatagram> receive_datagram(const Socket& socket, char* buffer, std::size_t capacity) noexcept;

// The directed broadcast address of each IPv4 interface that is up, loopback left out.
std::vector<std::uint32_t> interface_broadcast_addresses();
