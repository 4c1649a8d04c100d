#pragma once

#include "platform/gfx/Image.h"

#include <memory>

namespace kel {
class PixelBuffer;
}

namespace kel::rendering {

// What the compositor asks of a layer's live source. Each concrete source
// (video file, shader, network receiver) derives from one of these, so the
// compositor and its tests need none of them. The compositor calls them on
// the render thread; none of the methods throws.

// A video file source: the BGRA pixels of the frame shown at `hostTime`
// (media-clock seconds), or null while there is none yet.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    virtual std::shared_ptr<const PixelBuffer> framePixels(double hostTime) noexcept = 0;
};

// A shader source: renders its frame for `time` at width × height pixels with
// the engine's context current; none when it has no working program.
class ShaderFrameSource {
public:
    virtual ~ShaderFrameSource() = default;
    virtual gfx::Image renderFrame(double time, double width, double height) noexcept = 0;
};

// A network receiver: its newest pixel buffer (BGRA or UYVY), taken under the
// receiver's own lock only for the copy of the pointer, or null.
class ReceiverFrameSource {
public:
    virtual ~ReceiverFrameSource() = default;
    virtual std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept = 0;
};

}  // namespace kel::rendering
