#pragma once

#include "platform/PixelBuffer.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace kel::test {

// A headless GL context and a renderer per test, plus helpers that build
// pixel buffers and read rendered pixels back as floats.
class GlTestFixture : public ::testing::Test {
public:
    // Rendered RGBA floats, rows top first.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<float> data;
        // (x, y) with y counted from the top row.
        std::array<float, 4> at(int x, int y) const
        {
            const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
            return {data[i], data[i + 1], data[i + 2], data[i + 3]};
        }
        // At recipe-space pixel (x, y) with y up, for bounds with origin 0.
        std::array<float, 4> atRecipe(int x, int y) const { return at(x, height - 1 - y); }
    };

protected:
    void SetUp() override
    {
        m_context = gfx::EglSurfacelessContext::create();
        m_renderer = std::make_unique<gfx::Renderer>(*m_context);
    }
    void TearDown() override
    {
        m_renderer.reset();
        m_context.reset();
    }

    gfx::Renderer& renderer() { return *m_renderer; }
    gfx::GlContext& context() { return *m_context; }

    // A BGRA buffer filled with one premultiplied colour (components 0..1).
    static std::shared_ptr<const PixelBuffer> solidBuffer(int width, int height, std::array<double, 4> rgba,
                                                          bool opaque = false);
    // A BGRA buffer whose pixel (x, y), y counted from the top row, is
    // colour(x, y).
    template <typename F>
    static std::shared_ptr<const PixelBuffer> paintedBuffer(int width, int height, F colour)
    {
        auto buffer = PixelBuffer::make(PixelFormat::bgra8, width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::array<double, 4> c = colour(x, y);
                std::uint8_t* px = buffer->row(y) + 4 * x;
                px[0] = toByte(c[2]);
                px[1] = toByte(c[1]);
                px[2] = toByte(c[0]);
                px[3] = toByte(c[3]);
            }
        return std::move(*buffer).publish();
    }
    static std::uint8_t toByte(double v);

    // Renders `bounds` (integer size) and returns RGBA floats, rows top first.
    Pixels read(const gfx::Image& image, const gfx::Rect& bounds);

private:
    std::unique_ptr<gfx::EglSurfacelessContext> m_context;
    std::unique_ptr<gfx::Renderer> m_renderer;
};

// Expects each component of `actual` within `tolerance` of `expected`.
void expectColorNear(const std::array<float, 4>& actual, const std::array<double, 4>& expected, double tolerance,
                     const char* what = "");

}  // namespace kel::test
