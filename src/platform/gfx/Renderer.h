#pragma once

#include "platform/gfx/FrameTarget.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Texture.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kel {
class WritablePixelBuffer;
}

namespace kel::gfx {

class GlContext;

struct RenderOptions {
    // Row 0 of the target gets the top of `bounds` (for read-backs and
    // top-first consumers); otherwise the bottom, as GL draws.
    bool flipY = false;
};

// Evaluates image recipes with OpenGL. Each render turns the recipe into as
// few passes as it can: everything fuses into one generated GLSL program per
// target except blurs, explicit cache points and UYVY conversions, which
// render into pooled intermediate textures first. Programs are cached by the
// recipe's shape (never by parameter values), pixel-buffer uploads by buffer
// identity (the last 8 buffers).
//
// Render thread only: every call, construction and destruction included,
// needs the renderer's context current on the calling thread. A render that
// cannot be done (a program that fails to compile, an oversized texture)
// yields nothing and logs once; nothing throws.
class Renderer {
public:
    using RenderOptions = gfx::RenderOptions;

    // Counters since construction; callers compare two readings.
    struct Stats {
        std::uint64_t passes = 0;             // draw calls, every kind
        std::uint64_t programsCompiled = 0;   // GLSL programs linked
        std::uint64_t uploads = 0;            // pixel buffers uploaded
        std::uint64_t intermediateBytes = 0;  // bytes of pooled intermediates alive now
        double uploadSeconds = 0;             // spent uploading pixel buffers
        double readbackSeconds = 0;           // spent in readBGRA's copy, its pass already drawn
    };

    explicit Renderer(GlContext& context);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Renders the part of `image` inside `bounds` onto the whole viewport of
    // the target. Returns false when nothing could be rendered.
    bool render(const Image& image, const Rect& bounds, const FrameTarget& target, RenderOptions options = {});
    // Renders `bounds` into a new texture of ⌈bounds⌉ pixels and returns it as
    // a texture leaf covering `bounds` with the given edge; none when nothing
    // could be rendered. A finished picture that is only rescaled afterwards
    // wants `clampToEdge`, so its border pixels keep their colour. With
    // flipY the texture holds the top of `bounds` in its row 0, which
    // readTextureBGRA can copy out as it is.
    Image renderToTexture(const Image& image, const Rect& bounds, TextureFormat format = TextureFormat::rgba16f,
                          TextureEdge edge = TextureEdge::transparent, RenderOptions options = {});
    // Renders into 8-bit RGBA of the buffer's size, row 0 the top of
    // `bounds`, and reads it back as BGRA bytes into `buffer`.
    bool readBGRA(const Image& image, const Rect& bounds, WritablePixelBuffer& buffer);
    // Copies an 8-bit texture made by renderToTexture with flipY, of exactly
    // the buffer's size, into `buffer` without a pass (the bytes readBGRA
    // would give for its whole extent). False, touching nothing, for any
    // other image.
    bool readTextureBGRA(const Image& image, WritablePixelBuffer& buffer);
    // The framebuffer of such a texture (8-bit, made with flipY, `image` its
    // whole extent, of this renderer's context), top row first: a read-back
    // target can copy it out without a pass. None for any other image.
    std::optional<FrameTarget> textureFrame(const Image& image) const;
    // RGBA floats of ⌈bounds⌉ pixels, rows top first (for tests); empty on
    // failure.
    std::vector<float> readRGBAFloat(const Image& image, const Rect& bounds);

    Stats stats() const;
    GlContext& context() const;
    int maxTextureSize() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kel::gfx
