#pragma once

#include "platform/sacn/Cid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel::sacn {

struct SourceInfo {
    Cid cid;
    std::string name;
    uint8_t priority = 0;

    bool operator==(const SourceInfo&) const = default;
};

// The merged levels of one universe: `levels[0]` is DMX slot 1 (no START
// code). `winningSources` are those whose levels were merged (the highest
// priority); `activeSources` every source being tracked, in arrival order.
struct MergedData {
    uint16_t universe = 0;
    std::vector<uint8_t> levels;
    std::vector<SourceInfo> winningSources;
    std::vector<SourceInfo> activeSources;
};

}  // namespace kel::sacn
