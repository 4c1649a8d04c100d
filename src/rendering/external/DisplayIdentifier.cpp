/*
 * Hashes a screen's connector, manufacturer, model and serial number into a 32-bit identifier with
 * FNV-1a.
 */
#include "rendering/external/DisplayIdentifier.h"

#include <string>

namespace kel::rendering {

std::uint32_t fnv1a32(std::string_view bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        // Bytes are read unsigned, so the result does not depend on char's signedness.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::uint32_t displayIdentifier(const ScreenDescription& screen)
{
    const std::string joined =
        screen.name + '\x1f' + screen.manufacturer + '\x1f' + screen.model + '\x1f' + screen.serialNumber;
    return fnv1a32(joined);
}

}  // namespace kel::rendering
