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

// An IPv4 address of one of this machine's interfaces, with its network's mask.
struct InterfaceAddress {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    bool loopback = false;
};
// Every IPv4 address of an interface that is up, loopback included; none when the system
// will not say.
std::vector<InterfaceAddress> interface_addresses();

// The directed broadcast address of each IPv4 interface that is up, loopback left out.
std::vector<std::uint32_t> interface_broadcast_addresses();
// True for 255.255.255.255 and for the network and broadcast address of any of
// `interfaces`: a source no real asker has, and a destination that reaches a whole
// network. Networks of /31 and /32 have neither.
bool is_broadcast_or_network_address(std::uint32_t address, const std::vector<InterfaceAddress>& interfaces);
