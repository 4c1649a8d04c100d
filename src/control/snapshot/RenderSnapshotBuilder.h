#pragma once

#include "control/snapshot/SnapshotInputs.h"
#include "rendering/model/RenderStateSnapshot.h"

namespace kel::control {

// Turns the channel values into the render parameters of one moment: scales
// each channel by the personality (ChannelCurves), substitutes the neutral
// value for a 0 on the centred channels while alternateZeroMode is on, and
// names each layer's live source. Pure: any thread, no lock, no side effect.
rendering::RenderStateSnapshot buildRenderStateSnapshot(const SnapshotInputs& inputs);

}  // namespace kel::control
