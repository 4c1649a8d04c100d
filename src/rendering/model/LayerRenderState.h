#pragma once

#include "control/model/LayerBlendMode.h"
#include "rendering/model/LayerSourceReference.h"

namespace kel::rendering {

// One layer of a render snapshot, ready for the compositor. Plain value; the
// snapshot builder fills it from the layer channels. Gains of 1 and
// saturation and contrast of 1 leave the image unchanged; offsets and crops
// are fractions of the canvas or of the fitted image; angles are in radians,
// positive rotation counter-clockwise.
struct LayerRenderState {
    LayerSourceReference source = NoSource{};
    double red = 0;
    double green = 0;
    double blue = 0;
    double intensity = 0;     // opacity; at or below 0 the layer is not drawn
    float hueAngle = 0;       // only a value above 0 has an effect
    float saturation = 0;
    float contrast = 0;
    double blurRadius = 0;    // pixels of the composition canvas; 0 is no blur
    control::LayerBlendMode blendMode = control::LayerBlendMode::normal;
    float playbackRate = 0;   // for the video source; the compositor ignores it
    double scale = 0;         // applied as at least 0.01
    double positionX = 0;     // fraction of the canvas width, positive right
    double positionY = 0;     // fraction of the canvas height, positive up
    double cropTop = 0;       // crops are applied clamped to 0...0.4
    double cropBottom = 0;
    double cropLeft = 0;
    double cropRight = 0;
    double rotationRadians = 0;

    bool operator==(const LayerRenderState&) const = default;
};

}  // namespace kel::rendering
