#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kel::remote {

// One remotely controllable channel, independent of layout and personality:
// group 0 is the master, 1 to 4 the layers l1 to l4; `channel` is the raw
// value of the MasterChannel or LayerChannel. Ordered by (group, channel),
// which is the order in which batches are handed out.
struct CanonicalControlAddress {
    int group = 0;
    int channel = 0;

    auto operator<=>(const CanonicalControlAddress&) const = default;
};

// Channel numbers the layouts may use: 1...30 in group 0, 1...40 in groups
// 1 to 4. Rows or entries outside are skipped.
constexpr bool isValidAddress(CanonicalControlAddress address)
{
    if (address.group == 0)
        return address.channel >= 1 && address.channel <= 30;
    if (address.group >= 1 && address.group <= 4)
        return address.channel >= 1 && address.channel <= 40;
    return false;
}

// One decoded value of an address.
struct RemoteControlValueUpdate {
    CanonicalControlAddress address;
    uint16_t value = 0;

    bool operator==(const RemoteControlValueUpdate&) const = default;
};

}  // namespace kel::remote

template <>
struct std::hash<kel::remote::CanonicalControlAddress> {
    std::size_t operator()(const kel::remote::CanonicalControlAddress& a) const noexcept
    {
        return std::hash<long long>{}((static_cast<long long>(a.group) << 32) ^ static_cast<unsigned>(a.channel));
    }
};

template <>
struct std::hash<kel::remote::RemoteControlValueUpdate> {
    std::size_t operator()(const kel::remote::RemoteControlValueUpdate& u) const noexcept
    {
        return std::hash<kel::remote::CanonicalControlAddress>{}(u.address) * 31 + u.value;
    }
};
