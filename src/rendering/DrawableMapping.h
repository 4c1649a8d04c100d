#pragma once

#include "platform/gfx/Image.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/model/OutputScalingMode.h"

namespace kel::rendering {

// Recipes of the output pass. Plain functions of their arguments; they build
// recipes only, so any thread may call them.

// Maps a source of sw × sh onto the drawable rectangle (0, 0, dw, dh), y up:
// fit scales both axes by min(dw / sw, dh / sh), fill by the max, stretch x by
// dw / sw and y by dh / sh; the result is centred, laid over black and cropped
// to the drawable. No image gives black; a source size below 1 on either axis
// gives the image unchanged.
gfx::Image mapToDrawable(const gfx::Image& image, double sw, double sh, double dw, double dh,
                         OutputScalingMode mode);

// Whether `mode` places a source of sw × sh on the drawable exactly as stretch
// does: same scale on each axis, hence the same recipe (it does whenever the
// source and the drawable have the same aspect ratio).
bool placesAsStretch(double sw, double sh, double dw, double dh, OutputScalingMode mode);

// Lays the overlay picture over `output`, its top-left corner at the overlay's
// offset from the drawable's top-left corner, one pixel per drawable unit, and
// crops to the drawable. Without a picture the output is returned unchanged.
gfx::Image withOverlay(const gfx::Image& output, const SurfaceOverlay& overlay, double dw, double dh);

}  // namespace kel::rendering
