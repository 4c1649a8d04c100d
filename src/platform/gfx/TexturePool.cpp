/*
 * Hands out textures by size and format, reusing any that only the pool still references, and ages
 * them out in endFrame. Because acquire and endFrame refresh lastUsed, a texture's age counts the
 * frames since it was last held outside the pool.
 */
#include "platform/gfx/TexturePool.h"

#include <algorithm>

namespace kel::gfx {

std::shared_ptr<Texture> TexturePool::acquire(int width, int height, TextureFormat format)
{
    for (auto& entry : m_entries) {
        // use_count 1: only the pool holds it, and only this thread can hand
        // out new references, so the texture is free.
        if (entry.texture.use_count() == 1 && entry.texture->width() == width && entry.texture->height() == height &&
            entry.texture->format() == format) {
            entry.lastUsed = m_frame;
            return entry.texture;
        }
    }
    // The new texture gets the current frame as its lastUsed; the pool keeps one reference and
    // returns another.
    m_entries.push_back({Texture::create(m_context, width, height, format), m_frame});
    return m_entries.back().texture;
}

void TexturePool::endFrame()
{
    ++m_frame;
    std::erase_if(m_entries, [this](const Entry& entry) {
        if (entry.texture.use_count() > 1) {
            return false;
        }
        // Frame is advanced first, so a texture released at lastUsed 10 is dropped at frame 71 (71
        // − 10 = 61 > 60).
        return m_frame - entry.lastUsed > kIdleFrames;
    });
    // Textures still held elsewhere are stamped with the current frame, so their idle time starts
    // when they are released.
    for (auto& entry : m_entries)
        if (entry.texture.use_count() > 1)
            entry.lastUsed = m_frame;
}

// Counts free textures and those in use alike.
std::uint64_t TexturePool::bytes() const
{
    std::uint64_t total = 0;
    for (const auto& entry : m_entries)
        total += entry.texture->byteSize();
    return total;
}

}  // namespace kel::gfx
