/*
 * Walks the system's interface list for the first adapter address that is not a loopback and is
 * made of six bytes, not all of them zero.
 */
#include "update/machine/time_uuid.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace {

// Used as the deleter so that the list is freed on every return path below.
struct FreeInterfaces {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

std::optional<AdapterAddress> FirstAdapterAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    const std::unique_ptr<ifaddrs, FreeInterfaces> owner(list);
    // The link-layer (AF_PACKET) entries come in interface index order, as the system numbered the adapters.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries can have no address at all, and only link-layer (AF_PACKET) entries carry a
        // hardware address.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        AdapterAddress address;
        // Addresses of any length other than six bytes are skipped.
        if (link->sll_halen != address.size())
            continue;
        std::copy_n(link->sll_addr, address.size(), address.begin());
        // An all-zero address names no adapter, so the search goes on to the next entry.
        if (std::any_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte != 0; }))
            return address;
    }
    return std::nullopt;
}
