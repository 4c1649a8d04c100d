#pragma once

#include "rendering/model/MediaKind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::library {

// One occupied slot as "library_slots.json" keeps it. `index` is the slot
// number as stored: the file may hold any 64-bit number and repeats, which
// the restore judges. `path` is the file's path for images, videos and
// shaders and "" for NDI and OMT sources.
struct PersistedSlotRecord {
    std::int64_t index = 0;
    std::string path;
    rendering::MediaKind kind = rendering::MediaKind::image;
    std::optional<std::vector<std::uint8_t>> thumbnailPNGData;
    std::optional<std::string> ndiSourceName;
    std::optional<std::string> omtSourceAddress;

    bool operator==(const PersistedSlotRecord&) const = default;
};

}  // namespace kel::library
