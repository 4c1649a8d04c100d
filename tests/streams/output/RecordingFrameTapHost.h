/*
 * FrameTapHost for tests: each attach or detach appends its name to calls and the given tap to
 * taps. The two vectors stay index-aligned, so a test can check the exact call order and which tap
 * each call carried.
 */
#pragma once

#include "rendering/RenderFrameTap.h"
#include "streams/FrameTapHost.h"

#include <string>
#include <vector>

namespace kel::test {

// Records each attach and detach, with the tap it was given.
class RecordingFrameTapHost final : public streams::FrameTapHost {
public:
    void attachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) override
    {
        calls.push_back("attach");
        taps.push_back(std::move(tap));
    }
    void detachFrameTap(std::shared_ptr<rendering::RenderFrameTap> tap) override
    {
        calls.push_back("detach");
        taps.push_back(std::move(tap));
    }

    std::vector<std::string> calls;
    std::vector<std::shared_ptr<rendering::RenderFrameTap>> taps;
};

}  // namespace kel::test
