/*
 * Pools same-size aligned blocks behind a mutex-guarded Shared record, which the pool and every
 * outstanding buffer's deleter share. acquire() counts a buffer out, then reuses an idle block or
 * allocates a zeroed new one, and wraps it in a PixelBuffer whose deleter returns the block to the
 * idle list. Once the pool's Shared is gone, that deleter frees the block instead.
 */
#include "platform/PixelBufferPool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kel {

struct PixelBufferPool::Shared {
    std::mutex mutex;
    std::vector<void*> idle;  // storage waiting for reuse
    // Buffers currently acquired or published and still referenced, capped by maxOut.
    int out = 0;
    int maxOut = 0;
    std::size_t bytes = 0;

    ~Shared()
    {
        for (void* block : idle)
            std::free(block);
    }
};

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, int maxBuffersOut)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_bytesPerRow(PixelBuffer::alignedBytesPerRow(format, width))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->maxOut = maxBuffersOut;
    m_shared->bytes = m_bytesPerRow * static_cast<std::size_t>(height > 0 ? height : 0);
}

PixelBufferPool::~PixelBufferPool() = default;

std::optional<WritablePixelBuffer> PixelBufferPool::acquire()
{
    // With an invalid size, every acquire returns none before touching the allocator.
    if (PixelBuffer::checkGeometry(m_format, m_width, m_height, m_bytesPerRow))
        return std::nullopt;
    void* block = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->out >= m_shared->maxOut)
            return std::nullopt;
        if (!m_shared->idle.empty()) {
            block = m_shared->idle.back();
            m_shared->idle.pop_back();
        }
        // Counting the buffer out inside the lock reserves the slot before allocating, so
        // concurrent acquires cannot exceed maxOut; the allocation-failure path gives the slot
        // back.
        ++m_shared->out;
    }
    if (!block) {
        block = std::aligned_alloc(PixelBuffer::kRowAlignment, m_shared->bytes);
        if (!block) {
            std::lock_guard lock(m_shared->mutex);
            --m_shared->out;
            return std::nullopt;
        }
        std::memset(block, 0, m_shared->bytes);
    }
    std::weak_ptr<Shared> weakPool = m_shared;
    // The pool is held weakly, so outstanding buffers do not keep a destroyed pool's Shared alive.
    std::shared_ptr<void> storage(block, [weakPool](void* p) {
        if (auto pool = weakPool.lock()) {
            std::lock_guard lock(pool->mutex);
            --pool->out;
            pool->idle.push_back(p);
            return;
        }
        std::free(p);
    });
    auto* bytes = static_cast<std::uint8_t*>(block);
    return WritablePixelBuffer(std::unique_ptr<PixelBuffer>(
        new PixelBuffer(m_format, m_width, m_height, m_bytesPerRow, bytes, std::move(storage))));
}

int PixelBufferPool::buffersOut() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->out;
}

}  // namespace kel
