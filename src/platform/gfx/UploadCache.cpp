/*
 * Maps uploaded pixel buffers to their textures under a use counter. Each entry keeps the raw
 * address as a key plus a weak_ptr. find needs the address, the owner and liveness to all match.
 * takeReusable lets the texture of a dead buffer serve a new upload of the same size. insert
 * evicts the entry with the smallest stamp once the cache is at capacity.
 */
#include "platform/gfx/UploadCache.h"

#include <algorithm>

namespace kel::gfx {

std::shared_ptr<Texture> UploadCache::find(const std::shared_ptr<const PixelBuffer>& buffer)
{
    for (auto& entry : m_entries) {
        // If neither owner_before call holds, both pointers share one control block. So a new
        // buffer at a reused address fails this check.
        const bool sameOwner = !entry.buffer.owner_before(buffer) && !buffer.owner_before(entry.buffer);
        if (entry.key == buffer.get() && sameOwner && !entry.buffer.expired()) {
            // Each hit or insert takes a new, higher stamp, which gives the order for eviction.
            entry.lastUse = ++m_useCounter;
            return entry.texture;
        }
    }
    return nullptr;
}

std::shared_ptr<Texture> UploadCache::takeReusable(int width, int height)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // A use_count of 1 means only this entry holds the texture, so handing it out cannot
        // affect a current user.
        if (it->buffer.expired() && it->texture.use_count() == 1 && it->texture->width() == width &&
            it->texture->height() == height) {
            // The texture is moved out before erase, so the erased entry's reference does not
            // delete it.
            auto texture = std::move(it->texture);
            m_entries.erase(it);
            return texture;
        }
    }
    return nullptr;
}

void UploadCache::insert(const std::shared_ptr<const PixelBuffer>& buffer, std::shared_ptr<Texture> texture)
{
    if (m_entries.size() >= m_capacity) {
        // Of the entries, the one with the smallest lastUse is the least recently found or
        // inserted.
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                       [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        m_entries.erase(oldest);
    }
    m_entries.push_back({buffer.get(), buffer, std::move(texture), ++m_useCounter});
}

}  // namespace kel::gfx
