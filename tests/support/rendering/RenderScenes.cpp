/*
 * Builds render states from plain value assignments: neutralLayer and neutralMaster set the
 * factors that scale colour, size and rate to 1, and filteredFourLayerSnapshot starts from those
 * and sets fixed, non-neutral values on four layers.
 */
#include "support/rendering/RenderScenes.h"

#include "control/model/LayerBlendMode.h"
#include "control/model/LayerID.h"

#include <utility>

namespace kel::test {

rendering::LayerRenderState neutralLayer(rendering::LayerSourceReference source)
{
    rendering::LayerRenderState state;
    state.source = std::move(source);
    // Fields not set here keep LayerRenderState's own defaults.
    state.red = state.green = state.blue = 1;
    state.intensity = 1;
    state.saturation = 1;
    state.contrast = 1;
    state.scale = 1;
    state.playbackRate = 1;
    return state;
}

rendering::MasterRenderState neutralMaster()
{
    rendering::MasterRenderState master;
    master.intensity = 1;
    master.scale = 1;
    return master;
}

rendering::RenderStateSnapshot filteredFourLayerSnapshot(const std::array<rendering::LayerSourceReference, 4>& sources)
{
    using control::LayerBlendMode;
    constexpr LayerBlendMode kModes[] = {LayerBlendMode::normal, LayerBlendMode::multiply, LayerBlendMode::screen,
                                         LayerBlendMode::overlay};
    rendering::RenderStateSnapshot snapshot;
    snapshot.master = neutralMaster();
    snapshot.master.intensity = 0.9;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto state = neutralLayer(sources[i]);
        state.red = 0.9;
        state.green = 0.8;
        // Blue is 1.1, above the neutral 1, while red and green are below it.
        state.blue = 1.1;
        state.hueAngle = 0.5f;
        state.saturation = 1.3f;
        state.contrast = 0.8f;
        state.scale = 0.8;
        state.rotationRadians = 0.2;
        state.positionX = 0.1;
        state.positionY = -0.05;
        state.blendMode = kModes[i];
        // Layer i goes under the i-th of control::kLayerIDs.
        snapshot.layers[control::kLayerIDs[i]] = state;
    }
    return snapshot;
}

}  // namespace kel::test
