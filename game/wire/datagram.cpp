// What the platforms' interface lists give alike: broadcast addresses, and the sources
// no real asker has.
#include "wire/datagram.h"

#include <algorithm>

namespace {

// A network of /31 or /32 has no network or broadcast address of its own; nor has a mask
// of 0, which is no network at all.
bool has_broadcast(const InterfaceAddress& entry) { return entry.netmask != 0 && entry.netmask < 0xFFFFFFFEu; }

}  // namespace

std::vector<std::uint32_t> interface_broadcast_addresses() {
    std::vector<std::uint32_t> found;
    for (const InterfaceAddress& entry : interface_addresses()) {
        if (entry.loopback || !has_broadcast(entry)) continue;
        const std::uint32_t broadcast = entry.address | ~entry.netmask;
        if (std::find(found.begin(), found.end(), broadcast) == found.end()) found.push_back(broadcast);
    }
    return found;
}

bool is_broadcast_or_network_address(std::uint32_t address, const std::vector<InterfaceAddress>& interfaces) {
    if (address == 0xFFFFFFFFu) return true;
    return std::any_of(interfaces.begin(), interfaces.end(), [address](const InterfaceAddress& entry) {
        return has_broadcast(entry) &&
               (address == (entry.address & entry.netmask) || address == (entry.address | ~entry.netmask));
    });
}
