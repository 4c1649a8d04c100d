#pragma once

#include "control/model/LayerID.h"
#include "rendering/model/LayerRenderState.h"
#include "rendering/model/MasterRenderState.h"

#include <map>

namespace kel::rendering {

// The render parameters of one moment: built by the core, read by the render
// engine. Immutable once stored; copied freely between threads.
struct RenderStateSnapshot {
    MasterRenderState master;
    // A layer without an entry is not drawn.
    std::map<control::LayerID, LayerRenderState> layers;
    // The canvas can change without a new snapshot (moving content on some
    // layer): disables reuse of the composed canvas, enables adaptive quality.
    bool hasDynamicVideo = false;

    bool operator==(const RenderStateSnapshot&) const = default;
};

}  // namespace kel::rendering
