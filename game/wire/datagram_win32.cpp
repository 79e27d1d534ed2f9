// Datagrams and interfaces on Windows.
#include "wire/datagram.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

// Missing from older MinGW-w64 headers.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// Undoes the narrowing in open_udp. Going through a signed type extends the sign, so a descriptor
// of -1 becomes INVALID_SOCKET again.
SOCKET handle(const Socket& socket) { return static_cast<SOCKET>(static_cast<std::intptr_t>(socket.fd())); }

// Winsock must be started before the first socket call. A failed start throws out of call_once,
// which leaves the flag unset, so the next open_udp tries again.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw NetError("Winsock 2.2 is not available");
    });
}

}  // namespace

Socket open_udp(int port, bool shared) {
    start_winsock();
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) throw NetError("Winsock error " + std::to_string(WSAGetLastError()));
    Socket socket(static_cast<int>(static_cast<std::intptr_t>(s)));
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    // Has to be set before bind to have a say in whether the port can be shared.
    if (shared) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    // Without this, a question to a port nobody listens on fails the next receive.
    BOOL no = FALSE;
    // WSAIoctl requires somewhere to put this count when no overlapped structure is passed, though
    // nobody reads it.
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &no, sizeof no, nullptr, 0, &returned, nullptr, nullptr);
    // The receive call below passes no flag against waiting, so this mode alone makes it return at
    // once when nothing is there.
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw NetError("Winsock error " + std::to_string(WSAGetLastError()));
    return socket;
}

void send_datagram(const Socket& socket, std::uint32_t address, int port, std::string_view bytes) noexcept {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<u_short>(port));
    ::sendto(handle(socket), bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

std::optional<ReceivedDatagram> receive_datagram(const Socket& socket, char* buffer, std::size_t capacity) noexcept {
    sockaddr_in from{};
    int length = sizeof from;
    const int got = ::recvfrom(handle(socket), buffer, static_cast<int>(capacity), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    // The address is filled in even when the datagram was cut, so both returns can use it. The
    // size in the second is a marker, not the true length: a 160-byte buffer reports 161, enough
    // for a caller comparing size with capacity to see the cut.
    if (got >= 0)
        return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), static_cast<std::size_t>(got)};
    // Windows cuts a datagram that does not fit and says so instead of its length.
    if (WSAGetLastError() == WSAEMSGSIZE)
        return ReceivedDatagram{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), capacity + 1};
    return std::nullopt;
}

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> found;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starting from the overflow code lets the loop make its first try.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // On overflow the call writes the size it needs into `size`, which the next round
        // allocates.
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET,
                                        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Reached with an overflow too when three tries were not enough; the caller then gets an empty
    // list.
    if (result != NO_ERROR) return found;
    // The list's nodes and the addresses they point to lie inside `buffer`, so it must not be
    // resized during the walk.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET) continue;
            // The cap keeps 32 - prefix from wrapping below zero, and a prefix of 0 is handled
            // apart because shifting a 32-bit value by 32 is undefined. A prefix of 24 gives
            // 0xFFFFFFFF << 8 = 0xFFFFFF00.
            const ULONG prefix = std::min<ULONG>(unicast->OnLinkPrefixLength, 32);
            found.push_back({ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr),
                             prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix),
                             adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
        }
    }
    return found;
}
