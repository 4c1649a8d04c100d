#pragma once

#include "rendering/model/MasterKeystoneOffsets.h"

namespace kel::rendering {

// The master parameters of one render snapshot. Plain value; the snapshot
// builder fills it from the master channels. Offsets and crops are fractions
// of the canvas, positive offsets move right and up, rotation is in radians
// counter-clockwise.
struct MasterRenderState {
    double intensity = 0;  // the canvas fades towards black below 1
    double scale = 0;      // applied as at least 0.01
    double positionX = 0;
    double positionY = 0;
    double cropTop = 0;  // crops are applied clamped to 0...0.4
    double cropBottom = 0;
    double cropLeft = 0;
    double cropRight = 0;
    double rotationRadians = 0;
    MasterKeystoneOffsets keystone;

    bool operator==(const MasterRenderState&) const = default;
};

}  // namespace kel::rendering
