#pragma once

#include "rendering/model/RenderScaleTier.h"

namespace kel::rendering {

// The smoothed frame statistics after one frame, handed to the user interface.
struct RenderPerformanceSnapshot {
    double fps = 0;        // frames per second
    double composeMs = 0;  // milliseconds
    double presentMs = 0;  // milliseconds
    RenderScaleTier scaleTier = RenderScaleTier::full;  // the tier the frame was composed at

    bool operator==(const RenderPerformanceSnapshot&) const = default;
};

}  // namespace kel::rendering
