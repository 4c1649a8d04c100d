#pragma once

#include "library/Thumbnail.h"
#include "rendering/model/MediaAsset.h"

#include <cstdint>
#include <optional>

namespace kel::library {

inline constexpr int kLibrarySlotCount = 255;

// Slot numbers run from 1 to 255; 0 on a library-select channel means "no
// source" and is never a slot. Every operation on slots tests with this.
constexpr bool isLibrarySlot(std::int64_t number)
{
    return number >= 1 && number <= kLibrarySlotCount;
}

// One numbered slot of the media library. A plain value; the store keeps
// them. A duration and frame rate belong to the video asset they were probed
// for and travel with it.
struct LibrarySlot {
    int index = 0;
    std::optional<rendering::MediaAsset> asset;
    std::optional<Thumbnail> thumbnail;
    std::optional<double> videoDuration;
    std::optional<float> videoFrameRate;
};

}  // namespace kel::library
