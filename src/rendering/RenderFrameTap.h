#pragma once

#include "platform/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace kel::rendering {

// A consumer of canvas frames (the network senders' stream tap). The render
// engine holds it weakly and, once per tick on its render queue, asks whether
// it accepts frames; when it does, it hands over one BGRA buffer of the
// logical canvas size (top row first, 64-byte-aligned rows, no scaling mode
// and no keystone) with the rate 30/1.
class RenderFrameTap {
public:
    virtual ~RenderFrameTap() = default;
    // Read once per tick on the render thread: must be cheap and thread-safe.
    virtual bool isAcceptingFrames() const = 0;
    // Must not block or throw; the consumer may keep the buffer as long as it needs.
    virtual void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                             std::int32_t rateDenominator) = 0;
};

}  // namespace kel::rendering
