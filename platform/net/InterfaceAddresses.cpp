/*
 * Reads the kernel's interface list with getifaddrs, once per call. It either lists the up,
 * non-loopback IPv4 addresses as text or finds the index of the interface that holds one given
 * address.
 */
#include "platform/net/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

struct InterfaceListDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

std::vector<std::string> ListIPv4InterfaceAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    // Frees the list on every return path, including the early return inside the search loop.
    const std::unique_ptr<ifaddrs, InterfaceListDeleter> owner(list);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Some entries carry no address at all, and only IPv4 entries can be read as sockaddr_in
        // below.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

unsigned InterfaceIndexOfAddress(const std::string& address)
{
    in_addr wanted{};
    // Text that is not a dotted IPv4 address answers 0, the same as an address that no interface
    // holds.
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    const std::unique_ptr<ifaddrs, InterfaceListDeleter> owner(list);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        // Both sides are in network byte order. Unlike the listing, down and loopback interfaces
        // count here, and if_nametoindex gives 0 when the name has no index.
        if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            return if_nametoindex(entry->ifa_name);
    }
    return 0;
}

} // namespace platform
