#pragma once

#include "platform/gfx/Image.h"

#include <memory>

namespace kel {
class PixelBuffer;
}

namespace kel::streams {

// The picture a source preview of w × h shows: the frame scaled by
// min(w / fw, h / fh) (down or up), centred over black and cropped to
// (0, 0, w, h); black without a frame. BGRA, BGRX and UYVY frames look as
// they do on a layer. A recipe only: any thread.
gfx::Image sourcePreviewPicture(std::shared_ptr<const PixelBuffer> frame, double w, double h);

}  // namespace kel::streams
