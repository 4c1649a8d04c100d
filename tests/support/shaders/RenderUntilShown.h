#pragma once

#include "shaders/source/ShaderMediaSource.h"

#include <chrono>
#include <thread>

namespace kel::test {

// Renders the source at `time` until the frame asked for at that time is
// shown (its host drew it), or a deadline of `patience` passes: that frame's
// image, or the last one given. Each call of a test should use a time of its
// own, so that a frame asked for before is never taken for this one.
inline gfx::Image renderUntilShown(shaders::ShaderMediaSource& source, double time, double width, double height,
                                   std::chrono::seconds patience = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    gfx::Image image = source.renderFrame(time, width, height);
    while (source.shownFrameTime() != time && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        image = source.renderFrame(time, width, height);
    }
    return source.shownFrameTime() == time ? image : gfx::Image();
}

}  // namespace kel::test
