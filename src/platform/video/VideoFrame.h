#pragma once

#include "platform/PixelBuffer.h"

#include <memory>

namespace kel::video {

// One decoded, converted frame of a video item. Immutable once published and
// shared between the decode thread, the render thread and the compositor's
// upload cache (which keys on the object's identity).
struct VideoFrame {
    std::shared_ptr<const PixelBuffer> pixels;  // BGRA, premultiplied, top row first
    double itemTime = 0.0;                      // presentation time, seconds from the item's start
};

}  // namespace kel::video
