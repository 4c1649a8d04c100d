#pragma once

#include "rendering/model/RenderStateSnapshot.h"

#include <array>

namespace kel::test {

// Render states for the compositor tests, its benchmark and kel-compose.
// Free of gtest, so tools can link them.

// A layer state that changes nothing, showing `source`.
rendering::LayerRenderState neutralLayer(rendering::LayerSourceReference source = rendering::NoSource{});
// A master state that changes nothing.
rendering::MasterRenderState neutralMaster();

// Four layers with every colour step on, scaled to 0.8, turned by 0.2 rad and
// moved by (0.1, -0.05); layer i shows sources[i] and blends with the i-th of
// normal, multiply, screen and overlay. The master is neutral but for an
// intensity of 0.9.
rendering::RenderStateSnapshot filteredFourLayerSnapshot(const std::array<rendering::LayerSourceReference, 4>& sources);

}  // namespace kel::test
