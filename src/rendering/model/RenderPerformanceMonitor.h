#pragma once

#include "rendering/model/RenderPerformanceSnapshot.h"

namespace kel::rendering {

// Smoothed frame timings and the choice of the next frame's scale tier. While
// moving content is shown, six overloaded frames step the tier down and twenty
// stable ones step it up. Owned by the render engine and used only on its
// render queue; no lock.
class RenderPerformanceMonitor {
public:
    // Weight of a new sample in the moving averages.
    static constexpr double kAlpha = 0.18;

    // Updates the averages and the counters with one frame's samples (fps is
    // 1 / frame interval; times in milliseconds) and returns the new averages
    // with the tier that frame was composed at.
    RenderPerformanceSnapshot record(double fps, double composeMs, double presentMs, RenderScaleTier tier);

    // The tier of the next frame. Resets both counters whenever a threshold
    // fires (also when the tier cannot move further) and when the frame was
    // not dynamic.
    RenderScaleTier nextScaleTier(RenderScaleTier current, bool dynamic);

    double avgFPS() const { return m_avgFPS; }
    double avgComposeMs() const { return m_avgComposeMs; }
    double avgPresentMs() const { return m_avgPresentMs; }
    int overloadFrames() const { return m_overloadFrames; }
    int stableFrames() const { return m_stableFrames; }

private:
    double m_avgFPS = 30;
    double m_avgComposeMs = 0;
    double m_avgPresentMs = 0;
    int m_overloadFrames = 0;
    int m_stableFrames = 0;
};

}  // namespace kel::rendering
