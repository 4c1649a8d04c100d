#pragma once

#include "platform/gfx/Image.h"
#include "rendering/model/MasterKeystoneOffsets.h"

namespace kel::rendering {

// Moves the four corners of an output by the keystone offsets: the image,
// which covers exactly `drawable` (origin 0, 0), is mapped by a perspective
// transform onto the quadrilateral of the moved corners, laid over black and
// cropped to the drawable. X offsets are fractions of the drawable width, Y
// offsets of its height, y up.
//
// Offsets all within ±0.0001 return the same image handle. Corners that do not
// form a convex quadrilateral (coinciding, crossed, non-finite) leave the
// output uncorrected: the input is returned. Builds a recipe only; any thread.
gfx::Image applyKeystone(const MasterKeystoneOffsets& offsets, const gfx::Image& image, const gfx::Rect& drawable);

}  // namespace kel::rendering
