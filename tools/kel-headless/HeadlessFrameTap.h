#pragma once

#include "platform/PixelBuffer.h"
#include "rendering/RenderFrameTap.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kel::tools {

// The tool's own frame tap: keeps the newest canvas frame the engine
// submitted (its buffer pool gets the others back at once) and counts them,
// so the main thread can write the newest one when a new one came.
// Thread-safe: the engine submits on its render thread.
class HeadlessFrameTap final : public rendering::RenderFrameTap {
public:
    struct Newest {
        std::shared_ptr<const PixelBuffer> frame;
        std::uint64_t count = 0;  // frames submitted so far
    };

    bool isAcceptingFrames() const override { return true; }
    void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                     std::int32_t rateDenominator) override;
    Newest newest() const;

private:
    mutable std::mutex m_mutex;
    Newest m_newest;
};

}  // namespace kel::tools
