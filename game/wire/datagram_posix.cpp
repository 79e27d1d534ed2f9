// Datagrams and interfaces on Linux and other POSIX systems.
#include "wire/datagram.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


Socket open_udp(int port, bool shared) {
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) throw NetError(system_error_text(errno));
    int one = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    // Has to come before bind, which is where the system decides whether the port may be shared.
    if (shared) ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw NetError(system_error_text(errno));
    return socket;
}

void send_datagram(const Socket& socket, std::uint32_t address, int port, std::string_view bytes) noexcept {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only a call interrupted by a signal is repeated; on any other error, a full send buffer
    // included, the datagram is dropped.
    for (;;) {
        const ssize_t put = ::sendto(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                     reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (put >= 0 || errno != EINTR) return;
    }
}

std::optional<ReceivedDatagram> receive_datagram(const Socket& socket, char* buffer, std::size_t capacity) noexcept {
    sockaddr_in from{};
    for (;;) {
        // recvfrom overwrites the length, so each try starts from the full size again.
        socklen_t length = sizeof from;
        // MSG_TRUNC: the datagram's real length, however much of it fits.
        const ssize_t got = ::recvfrom(socket.fd(), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        // A 200-byte datagram read into 160 bytes reports 200 with only 160 written, so a caller
        // must compare size with its capacity before using the bytes. Zero is an empty datagram,
        // not an end of stream.
        if (got >= 0) return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), static_cast<std::size_t>(got)};
        // "Nothing waiting" and a real error look the same to the caller.
        if (errno != EINTR) return std::nullopt;
    }
}

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An entry may carry no address, and the family has to be known before the casts to
        // sockaddr_in below.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
        if (!(entry->ifa_flags & IFF_UP)) continue;
        // In host order a /24 mask reads 0xFFFFFF00, so masks can be compared as numbers, as
        // has_broadcast does.
        found.push_back({ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr),
                         ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr),
                         (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return found;
}
