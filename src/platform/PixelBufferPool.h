#pragma once

#include "platform/PixelBuffer.h"

#include <memory>
#include <optional>

namespace kel {

// Reuses the storage of pixel buffers of one format and size. At most
// `maxBuffersOut` buffers exist at once (acquired, or published and still
// referenced); acquire() then returns none and never blocks. Storage goes back
// to the pool when its last reference drops, on any thread, or is freed when
// the pool is gone. Reused storage is not cleared. Thread-safe.
class PixelBufferPool {
public:
    PixelBufferPool(PixelFormat format, int width, int height, int maxBuffersOut);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    std::optional<WritablePixelBuffer> acquire();

    int buffersOut() const;
    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    struct Shared;
    PixelFormat m_format;
    int m_width;
    int m_height;
    std::size_t m_bytesPerRow;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace kel
