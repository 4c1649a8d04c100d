#pragma once

#include <compare>
#include <set>
#include <string>
#include <string_view>

namespace kel::netmon {

// One network interface as the kernel names it: its name and its index.
// An interface deleted and made again under the same name gets a new index,
// so comparing (name, index) pairs notices that where names alone do not.
struct InterfaceEntry {
    std::string name;
    unsigned index = 0;

    auto operator<=>(const InterfaceEntry&) const = default;
};

// The index of the device that `name` belongs to; an address label such as
// "eth0:1" resolves to its device "eth0". 0 when there is no such device.
unsigned interfaceIndex(std::string_view name);

// Interfaces with an IPv4 address that are up and running and are not
// loopback, each once. Empty when the interface list cannot be read.
// Thread-safe (reads the kernel's list on each call).
std::set<InterfaceEntry> activeIPv4Interfaces();

// Interfaces with an IPv4 address that are up and running and can do
// multicast (IFF_MULTICAST). Loopback counts only when it carries that flag,
// which Linux does not set by default. Empty when the list cannot be read.
std::set<InterfaceEntry> multicastIPv4Interfaces();

}  // namespace kel::netmon
