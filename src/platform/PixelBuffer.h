#pragma once

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kel {

enum class PixelFormat {
    bgra8,  // B, G, R, A bytes; premultiplied alpha
    uyvy,   // '2vuy': U, Y0, V, Y1 per pair of pixels, video range
};

class WritablePixelBuffer;

// An image in CPU memory: rows top first, each row start 64-byte aligned
// (except for wrapped foreign memory). Published buffers are immutable and
// shared between threads; nothing writes to them again.
class PixelBuffer {
public:
    static constexpr int kMaxSide = 16384;
    static constexpr std::size_t kRowAlignment = 64;

    // A zero-filled buffer owned by the caller until published.
    static Result<WritablePixelBuffer> make(PixelFormat format, int width, int height);
    // A published buffer over foreign memory; `release` runs exactly once,
    // when the last reference goes, on whatever thread drops it.
    static Result<std::shared_ptr<const PixelBuffer>> wrap(PixelFormat format, int width, int height,
                                                           std::size_t bytesPerRow, const void* data,
                                                           std::function<void()> release, bool opaque = false);

    // Bytes one row needs: 4 × width for BGRA, 4 × ceil(width / 2) for UYVY.
    static std::size_t minimumBytesPerRow(PixelFormat format, int width);
    static std::size_t alignedBytesPerRow(PixelFormat format, int width);
    // Empty when the size is acceptable, else the reason.
    static std::optional<Error> checkGeometry(PixelFormat format, int width, int height, std::size_t bytesPerRow);

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t bytesPerRow() const { return m_bytesPerRow; }
    // Alpha is meaningless (BGRX network frames): draw as opaque.
    bool opaque() const { return m_opaque; }
    const std::uint8_t* data() const { return m_data; }
    const std::uint8_t* row(int y) const { return m_data + static_cast<std::size_t>(y) * m_bytesPerRow; }

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

private:
    friend class WritablePixelBuffer;
    friend class PixelBufferPool;
    PixelBuffer(PixelFormat format, int width, int height, std::size_t bytesPerRow, std::uint8_t* data,
                std::shared_ptr<void> storage);

    PixelFormat m_format;
    int m_width;
    int m_height;
    std::size_t m_bytesPerRow;
    std::uint8_t* m_data;
    bool m_opaque = false;
    std::shared_ptr<void> m_storage;  // frees, returns to a pool or runs the release callback
};

// A pixel buffer with a single owner that may still write to it. Move-only.
class WritablePixelBuffer {
public:
    WritablePixelBuffer(WritablePixelBuffer&&) noexcept = default;
    WritablePixelBuffer& operator=(WritablePixelBuffer&&) noexcept = default;

    PixelFormat format() const { return m_buffer->format(); }
    int width() const { return m_buffer->width(); }
    int height() const { return m_buffer->height(); }
    std::size_t bytesPerRow() const { return m_buffer->bytesPerRow(); }
    std::uint8_t* data() { return m_buffer->m_data; }
    const std::uint8_t* data() const { return m_buffer->m_data; }
    std::uint8_t* row(int y) { return m_buffer->m_data + static_cast<std::size_t>(y) * m_buffer->m_bytesPerRow; }
    void setOpaque(bool opaque) { m_buffer->m_opaque = opaque; }
    bool opaque() const { return m_buffer->opaque(); }

    // Ends writing: the buffer becomes shared and immutable.
    std::shared_ptr<const PixelBuffer> publish() &&;

private:
    friend class PixelBuffer;
    friend class PixelBufferPool;
    explicit WritablePixelBuffer(std::unique_ptr<PixelBuffer> buffer);
    std::unique_ptr<PixelBuffer> m_buffer;
};

}  // namespace kel
