/*
 * Allocates and validates CPU pixel buffers. make() computes a 64-byte-aligned stride, checks the
 * geometry, zero-fills an aligned block and hands it out writable; wrap() checks the geometry and
 * adopts foreign memory, tying its release callback to a shared storage handle. On both paths
 * m_storage owns the lifetime of the bytes, and the PixelBuffer only points at them. publish()
 * turns the single writable owner into a shared const reference.
 */
#include "platform/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace kel {

std::size_t PixelBuffer::minimumBytesPerRow(PixelFormat format, int width)
{
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    // Negative widths count as 0. A UYVY 4-byte group holds two pixels, so width 5 needs 4 × 3 =
    // 12 bytes, while BGRA width 5 needs 20.
    return format == PixelFormat::bgra8 ? 4 * w : 4 * ((w + 1) / 2);
}

std::size_t PixelBuffer::alignedBytesPerRow(PixelFormat format, int width)
{
    const std::size_t minimum = minimumBytesPerRow(format, width);
    // Rounds up to a multiple of kRowAlignment: a minimum of 20 becomes 64, and 130 becomes 192.
    return (minimum + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

std::optional<Error> PixelBuffer::checkGeometry(PixelFormat format, int width, int height, std::size_t bytesPerRow)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return Error{"pixel buffer size " + std::to_string(width) + "x" + std::to_string(height) +
                     " is outside 1 to " + std::to_string(kMaxSide)};
    if (bytesPerRow < minimumBytesPerRow(format, width))
        return Error{"pixel buffer rows of " + std::to_string(bytesPerRow) + " bytes are too short for width " +
                     std::to_string(width)};
    return std::nullopt;
}

PixelBuffer::PixelBuffer(PixelFormat format, int width, int height, std::size_t bytesPerRow, std::uint8_t* data,
                         std::shared_ptr<void> storage)
    : m_format(format)
    , m_width(width)
    , m_height(height)
    , m_bytesPerRow(bytesPerRow)
    , m_data(data)
    , m_storage(std::move(storage))
{
}

Result<WritablePixelBuffer> PixelBuffer::make(PixelFormat format, int width, int height)
{
    const std::size_t stride = alignedBytesPerRow(format, width);
    if (auto error = checkGeometry(format, width, height, stride))
        return *error;
    // Because the stride is a multiple of 64, the total size is one too, which std::aligned_alloc
    // requires.
    const std::size_t size = stride * static_cast<std::size_t>(height);
    void* memory = std::aligned_alloc(kRowAlignment, size);
    if (!memory)
        return Error{"out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " pixel buffer"};
    std::memset(memory, 0, size);
    std::shared_ptr<void> storage(memory, [](void* p) { std::free(p); });
    auto* bytes = static_cast<std::uint8_t*>(memory);
    return WritablePixelBuffer(
        std::unique_ptr<PixelBuffer>(new PixelBuffer(format, width, height, stride, bytes, std::move(storage))));
}

Result<std::shared_ptr<const PixelBuffer>> PixelBuffer::wrap(PixelFormat format, int width, int height,
                                                             std::size_t bytesPerRow, const void* data,
                                                             std::function<void()> release, bool opaque)
{
    if (auto error = checkGeometry(format, width, height, bytesPerRow)) {
        // The release callback runs on failure as well, so whatever the result, the caller never
        // keeps responsibility for the foreign memory.
        if (release)
            release();
        return *error;
    }
    // The deleter runs exactly once, when the last PixelBuffer reference goes.
    static char token;
    // The handle points at a static dummy byte, never at the pixel data; its only job is to carry
    // the deleter.
    std::shared_ptr<void> storage(&token, [release = std::move(release)](void*) {
        if (release)
            release();
    });
    // The const is cast away only to fit the member type shared with writable buffers; the buffer
    // is handed out as const PixelBuffer.
    auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(data));
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer(format, width, height, bytesPerRow, bytes, std::move(storage)));
    buffer->m_opaque = opaque;
    return std::shared_ptr<const PixelBuffer>(std::move(buffer));
}

WritablePixelBuffer::WritablePixelBuffer(std::unique_ptr<PixelBuffer> buffer)
    : m_buffer(std::move(buffer))
{
}

std::shared_ptr<const PixelBuffer> WritablePixelBuffer::publish() &&
{
    // After this the WritablePixelBuffer holds nothing, since its unique_ptr has been moved out.
    return std::shared_ptr<const PixelBuffer>(std::move(m_buffer));
}

}  // namespace kel
