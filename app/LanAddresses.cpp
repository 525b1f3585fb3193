/*
 * Walks the system's interface list once and keeps the IPv4 addresses of interfaces that are up
 * and not loopback, as dotted text, freeing the list before returning.
 */
#include "app/LanAddresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

std::vector<std::string> lanIPv4Addresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    // Entries without an address, which the list may contain, and every family other than IPv4 are
    // skipped.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr)
            continue;
        // 127.0.0.0/8 on a non-loopback interface is still only this machine.
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        // One address can appear on several entries; a linear search keeps its first occurrence
        // and so the system's order.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace velmora
