/*
 * Lists IPv4-addressed interfaces through one getifaddrs walk per call, filtered by a flags
 * predicate, and resolves names to kernel indices. Results are sets of (name, index), so an
 * interface with several addresses appears once, but an address label such as "eth0:1" is its own
 * entry sharing its device's index.
 */
#include "platform/netmon/NetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace kel::netmon {
namespace {

template <typename Predicate>
std::set<InterfaceEntry> ipv4Interfaces(Predicate accept)
{
    std::set<InterfaceEntry> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        if (!accept(entry->ifa_flags))
            continue;
        result.insert({entry->ifa_name, interfaceIndex(entry->ifa_name)});
    }
    freeifaddrs(list);
    return result;
}

}  // namespace

unsigned interfaceIndex(std::string_view name)
{
    // An address label such as "eth0:1" names an address of "eth0", and the
    // kernel resolves only device names.
    const std::string device(name.substr(0, name.find(':')));
    // IF_NAMESIZE counts the terminating NUL, so a name that long cannot be a device.
    if (device.empty() || device.size() >= IF_NAMESIZE)
        return 0;
    return if_nametoindex(device.c_str());
}

std::set<InterfaceEntry> activeIPv4Interfaces()
{
    return ipv4Interfaces([](unsigned flags) {
        // Loopback is excluded by requiring its bit clear while UP and RUNNING are set.
        return (flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
    });
}

std::set<InterfaceEntry> multicastIPv4Interfaces()
{
    return ipv4Interfaces([](unsigned flags) {
        const unsigned required = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
        return (flags & required) == required;
    });
}

}  // namespace kel::netmon
