#pragma once

#include <memory>
#include <optional>

namespace kel {
class PixelBuffer;
}

namespace kel::gfx {

class Texture;

// A pixel buffer uploaded on another thread into a texture of the renderer's
// share group. Its pixels are there for a context that has waited on `fence`
// (a GLsync made after the upload and flushed); the taker waits on it and
// then deletes it.
struct PreparedTexture {
    std::shared_ptr<Texture> texture;
    void* fence = nullptr;
};

// Where a renderer finds pixel buffers uploaded ahead of their frame on
// another thread.
class PreparedUploads {
public:
    virtual ~PreparedUploads() = default;

    // Render thread, render context current: the texture uploaded for this
    // very buffer, after waiting for an upload of it that is under way (the
    // time goes to `waitedSeconds`). None when there is none: the caller
    // uploads the buffer itself, and it is not uploaded elsewhere afterwards.
    virtual std::optional<PreparedTexture> take(const std::shared_ptr<const PixelBuffer>& buffer,
                                                double& waitedSeconds) = 0;
};

}  // namespace kel::gfx
