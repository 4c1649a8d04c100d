#pragma once

#include "rendering/RenderFrameTap.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// S5: how many new frames a second shader layers show, counted from the
// frames the engine delivers. Each S5 shader draws only in its own band of
// the canvas (a third of its width) and writes its frame number into the
// colour there, so that the tap sees, frame by frame, which layers changed.
namespace kel::bench {

// A shader for band `band` (0–2) whose frame runs `steps` loop steps a
// pixel, on every frame or, with `everyOtherFrame`, on even frames only.
std::string bandShader(int band, int steps, bool everyOtherFrame = false);

// One S5 run: its shaders on layers 2, 3, … over the moving layer, and
// whether another program keeps every core busy meanwhile.
struct S5Run {
    std::string name;
    std::vector<std::string> shaders;
    bool busyMachine = false;
};
std::vector<S5Run> s5Runs();

// Counts, in every delivered frame, the bands whose picture changed.
class ShaderRateTap final : public rendering::RenderFrameTap {
public:
    explicit ShaderRateTap(int bands);
    bool isAcceptingFrames() const override { return true; }
    void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t rateNumerator,
                     std::int32_t rateDenominator) override;

    // Starts counting afresh (after the warm-up).
    void restart();
    struct Band {
        long newFrames = 0;
        double longestStillSeconds = 0;  // between two changes
    };
    std::vector<Band> bands() const;
    long frames() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Band> m_bands;
    std::vector<int> m_lastValue;
    std::vector<std::chrono::steady_clock::time_point> m_lastChange;
    long m_frames = 0;
};

}  // namespace kel::bench
