#pragma once

#include "platform/gfx/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kel {
class PixelBuffer;
}

namespace kel::gfx {

// The textures of the last few uploaded pixel buffers, keyed by buffer
// identity. An entry holds the buffer weakly and hits only while that buffer
// is alive and is the same object: a published buffer never changes, and a
// pool that reuses storage publishes a new object, so an address reused by a
// newer buffer never hits. Render thread only.
class UploadCache {
public:
    explicit UploadCache(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    // The texture uploaded for this very buffer, or null.
    std::shared_ptr<Texture> find(const std::shared_ptr<const PixelBuffer>& buffer);
    // A texture of that size whose buffer is gone and that nobody holds, taken
    // out of the cache for reuse (video frames of one size share one), or null.
    std::shared_ptr<Texture> takeReusable(int width, int height);
    // Remembers the upload, dropping the least recently used beyond capacity.
    void insert(const std::shared_ptr<const PixelBuffer>& buffer, std::shared_ptr<Texture> texture);
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        const PixelBuffer* key = nullptr;
        std::weak_ptr<const PixelBuffer> buffer;
        std::shared_ptr<Texture> texture;
        std::uint64_t lastUse = 0;
    };
    std::size_t m_capacity;
    std::vector<Entry> m_entries;
    std::uint64_t m_useCounter = 0;
};

}  // namespace kel::gfx
