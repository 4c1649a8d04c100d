#pragma once

#include "platform/PixelBuffer.h"
#include "rendering/model/LayerFrameSources.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace kel::test {

// A video source showing one buffer until told otherwise; the buffer shown
// is also its upcoming frame.
class StillVideoSource final : public rendering::VideoFrameSource {
public:
    explicit StillVideoSource(std::shared_ptr<const PixelBuffer> buffer)
        : m_buffer(std::move(buffer))
    {
    }
    void show(std::shared_ptr<const PixelBuffer> buffer)
    {
        std::lock_guard lock(m_mutex);
        m_buffer = std::move(buffer);
    }
    std::shared_ptr<const PixelBuffer> framePixels(double) noexcept override
    {
        std::lock_guard lock(m_mutex);
        return m_buffer;
    }
    std::shared_ptr<const PixelBuffer> upcomingFramePixels(double hostTime) noexcept override
    {
        return framePixels(hostTime);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<const PixelBuffer> m_buffer;
};

// An opaque BGRA frame whose every pixel differs from its neighbours and from
// the same pixel of another `seed`.
inline std::shared_ptr<const PixelBuffer> distinctiveFrame(int width, int height, int seed)
{
    auto made = PixelBuffer::make(PixelFormat::bgra8, width, height);
    WritablePixelBuffer& buffer = made.value();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer.row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = static_cast<std::uint8_t>(x * 7 + seed * 31);
            row[4 * x + 1] = static_cast<std::uint8_t>(y * 13 + seed * 17);
            row[4 * x + 2] = static_cast<std::uint8_t>((x + y) * 5 + seed * 53);
            row[4 * x + 3] = 255;
        }
    }
    buffer.setOpaque(true);
    return std::move(buffer).publish();
}

// The pixel bytes without row padding.
inline std::vector<std::uint8_t> packedBytes(const PixelBuffer& buffer)
{
    const std::size_t rowBytes = static_cast<std::size_t>(buffer.width()) * 4;
    std::vector<std::uint8_t> bytes(rowBytes * static_cast<std::size_t>(buffer.height()));
    for (int y = 0; y < buffer.height(); ++y)
        std::memcpy(bytes.data() + rowBytes * static_cast<std::size_t>(y), buffer.row(y), rowBytes);
    return bytes;
}

}  // namespace kel::test
