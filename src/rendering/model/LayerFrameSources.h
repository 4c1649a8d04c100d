#pragma once

#include "platform/gfx/Image.h"

#include <memory>
#include <optional>
#include <string>

namespace kel {
class PixelBuffer;
}

namespace kel::rendering {

// What the compositor asks of a layer's live source. Each concrete source
// (video file, shader, network receiver) derives from one of these, so the
// compositor and its tests need none of them. The compositor calls them on
// the render thread; none of the methods throws.

// A source without an image is either still loading, and its layer goes on
// showing what it showed for a while, or has failed (failed() true), and its
// layer shows nothing at once.

// A video file source: the BGRA pixels of the frame shown at `hostTime`
// (media-clock seconds), or null while there is none yet.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    virtual std::shared_ptr<const PixelBuffer> framePixels(double hostTime) noexcept = 0;
    // The file it was given last cannot be played: no frame will come.
    virtual bool failed() const noexcept { return false; }
};

// A shader source: renders its frame for `time` at width × height pixels with
// the engine's context current; none when it has no working program.
class ShaderFrameSource {
public:
    virtual ~ShaderFrameSource() = default;
    virtual gfx::Image renderFrame(double time, double width, double height) noexcept = 0;
    // Its program was refused or cannot draw: no frame will come until it is
    // loaded again.
    virtual bool failed() const noexcept { return false; }
};

// A network receiver: its newest pixel buffer (BGRA or UYVY), taken under the
// receiver's own lock only for the copy of the pointer, or null.
class ReceiverFrameSource {
public:
    virtual ~ReceiverFrameSource() = default;
    virtual std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept = 0;
};

// A video source the central state points at a file and drives;
// LayerMediaSource implements it.
class PlayableVideoSource : public VideoFrameSource {
public:
    // Any thread; returns at once. None shows nothing; the path text is used
    // unchanged.
    virtual void setSource(std::optional<std::string> path) = 0;
    // Any thread; returns at once.
    virtual void setPlayback(float rate, bool loop) = 0;
    // Stops and joins the source's threads; idempotent; never on the source's
    // own threads.
    virtual void shutdown() = 0;
};

// A shader source the central state loads; the shader layer source
// implements it.
class LoadableShaderSource : public ShaderFrameSource {
public:
    // Main thread. None removes program and location; a path reads and
    // translates the file anew on every call, also for the path already
    // loaded.
    virtual void load(std::optional<std::string> path) = 0;
};

}  // namespace kel::rendering
