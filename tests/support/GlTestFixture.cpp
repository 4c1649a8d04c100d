/*
 * Implements the fixture's helpers: converting colour components to bytes, filling BGRA buffers,
 * reading rendered pixels back and comparing colours within a tolerance.
 */
#include "support/GlTestFixture.h"

#include <algorithm>
#include <cmath>

namespace kel::test {

std::uint8_t GlTestFixture::toByte(double v)
{
    // Clamps to 0..1 and then rounds: 0.5 gives 127.5, which rounds to 128, and -0.2 gives 0.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

std::shared_ptr<const PixelBuffer> GlTestFixture::solidBuffer(int width, int height, std::array<double, 4> rgba,
                                                              bool opaque)
{
    auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = buffer->row(y) + 4 * x;
            // The buffer is BGRA, so the rgba array is written in reverse for the first three
            // bytes.
            px[0] = toByte(rgba[2]);
            px[1] = toByte(rgba[1]);
            px[2] = toByte(rgba[0]);
            px[3] = toByte(rgba[3]);
        }
    buffer->setOpaque(opaque);
    return std::move(*buffer).publish();
}

GlTestFixture::Pixels GlTestFixture::read(const gfx::Image& image, const gfx::Rect& bounds)
{
    Pixels pixels;
    pixels.width = static_cast<int>(std::ceil(bounds.width));
    pixels.height = static_cast<int>(std::ceil(bounds.height));
    pixels.data = renderer().readRGBAFloat(image, bounds);
    if (pixels.data.empty())
        pixels.data.assign(static_cast<std::size_t>(pixels.width) * pixels.height * 4, NAN);
    return pixels;
}

void expectColorNear(const std::array<float, 4>& actual, const std::array<double, 4>& expected, double tolerance,
                     const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance)
            << what << " component " << "rgba"[i] << " of (" << actual[0] << ", " << actual[1] << ", " << actual[2]
            << ", " << actual[3] << ")";
}

}  // namespace kel::test
