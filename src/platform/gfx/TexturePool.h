#pragma once

#include "platform/gfx/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kel::gfx {

// Reusable textures for intermediates, by size and format. A pooled texture
// is free again as soon as nobody but the pool holds it (intermediates of a
// finished render, canvases whose image was dropped). Textures unused for
// kIdleFrames frames are deleted. Render thread only.
class TexturePool {
public:
    static constexpr std::uint64_t kIdleFrames = 60;

    explicit TexturePool(GlContext& context)
        : m_context(context)
    {
    }

    std::shared_ptr<Texture> acquire(int width, int height, TextureFormat format);
    // Advances the frame count and deletes textures idle for too long.
    void endFrame();
    std::uint64_t bytes() const;

private:
    struct Entry {
        std::shared_ptr<Texture> texture;
        std::uint64_t lastUsed = 0;
    };
    GlContext& m_context;
    std::vector<Entry> m_entries;
    std::uint64_t m_frame = 0;
};

}  // namespace kel::gfx
