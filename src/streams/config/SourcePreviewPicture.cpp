/*
 * Builds a source preview by passing the frame and its size to the drawable mapping in fit mode;
 * without a frame it maps an empty 0 × 0 image.
 */
#include "streams/config/SourcePreviewPicture.h"

#include "platform/PixelBuffer.h"
#include "rendering/DrawableMapping.h"

namespace kel::streams {

gfx::Image sourcePreviewPicture(std::shared_ptr<const PixelBuffer> frame, double w, double h)
{
    if (!frame)
        return rendering::mapToDrawable(gfx::Image(), 0, 0, w, h, rendering::OutputScalingMode::fit);
    // The sizes are read in statements of their own, before `frame` is moved into the image below.
    const double fw = frame->width();
    const double fh = frame->height();
    return rendering::mapToDrawable(gfx::Image::fromPixelBuffer(std::move(frame)), fw, fh, w, h,
                                    rendering::OutputScalingMode::fit);
}

}  // namespace kel::streams
