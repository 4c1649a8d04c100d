/*
 * Test doubles for the three layer frame sources. Each returns the frame it was built with on
 * every call and records what a test needs to check. FakeVideoSource counts its calls and keeps
 * the last host time, and FakeShaderSource keeps the last size it was asked to render. The failed
 * flag only changes what failed() reports: frames are still handed out.
 */
#pragma once

#include "platform/PixelBuffer.h"
#include "rendering/model/LayerFrameSources.h"

#include <atomic>

namespace kel::rendering::test {

// A video source that hands out one buffer (none: before its first frame,
// or failed) and counts the calls.
class FakeVideoSource final : public VideoFrameSource {
public:
    explicit FakeVideoSource(std::shared_ptr<const PixelBuffer> frame, bool failed = false)
        : m_frame(std::move(frame))
        , m_failed(failed)
    {
    }
    bool failed() const noexcept override { return m_failed; }
    std::shared_ptr<const PixelBuffer> framePixels(double hostTime) noexcept override
    {
        ++calls;
        lastTime = hostTime;
        return m_frame;
    }
    int calls = 0;
    // -1 until the first framePixels call.
    double lastTime = -1;

private:
    std::shared_ptr<const PixelBuffer> m_frame;
    bool m_failed;
};

class FakeShaderSource final : public ShaderFrameSource {
public:
    explicit FakeShaderSource(gfx::Image frame, bool failed = false)
        : m_frame(std::move(frame))
        , m_failed(failed)
    {
    }
    bool failed() const noexcept override { return m_failed; }
    // The first argument, the time, is ignored, and only the size is recorded.
    gfx::Image renderFrame(double, double w, double h) noexcept override
    {
        width = w;
        height = h;
        return m_frame;
    }
    double width = 0;
    double height = 0;

private:
    gfx::Image m_frame;
    bool m_failed;
};

class FakeReceiver final : public ReceiverFrameSource {
public:
    explicit FakeReceiver(std::shared_ptr<const PixelBuffer> frame)
        : m_frame(std::move(frame))
    {
    }
    // Returns the same buffer on every call, not only on the first.
    std::shared_ptr<const PixelBuffer> takeLatestPixelBuffer() noexcept override { return m_frame; }

private:
    std::shared_ptr<const PixelBuffer> m_frame;
};

}  // namespace kel::rendering::test
