/*
 * Keeps exponential moving averages of frame rate, compose time and present time, and counts
 * overloaded and stable frames for the tier choice. record updates the two counters, and
 * nextScaleTier reads them and resets them when a threshold fires or the frame was not dynamic.
 */
#include "rendering/model/RenderPerformanceMonitor.h"

#include <algorithm>

namespace kel::rendering {

namespace {

constexpr int kOverloadFramesToStepDown = 6;
constexpr int kStableFramesToStepUp = 20;

// An average of exactly 0 takes the sample. The weights are written as
// (1 - alpha) and alpha so that a constant sample keeps the average exact
// (a literal 0.82 would drift 30 to 29.999999999999996).
double smoothed(double average, double sample)
{
    // The compose and present averages start at 0 and take their first sample whole. The fps
    // average starts at 30 and blends, so a first sample of 20 gives 0.82·30 + 0.18·20 = 28.2.
    if (average == 0)
        return sample;
    return (1 - RenderPerformanceMonitor::kAlpha) * average + RenderPerformanceMonitor::kAlpha * sample;
}

}  // namespace

RenderPerformanceSnapshot RenderPerformanceMonitor::record(double fps, double composeMs, double presentMs,
                                                           RenderScaleTier tier)
{
    m_avgFPS = smoothed(m_avgFPS, fps);
    m_avgComposeMs = smoothed(m_avgComposeMs, composeMs);
    m_avgPresentMs = smoothed(m_avgPresentMs, presentMs);

    // One slow average is enough for overload, while stability needs all three to be good. An
    // overloaded frame clears the stable count outright, but a stable one only lowers the overload
    // count by one.
    const bool overloaded = m_avgComposeMs > 30 || m_avgPresentMs > 6;
    const bool stable = m_avgComposeMs < 16 && m_avgPresentMs < 3 && m_avgFPS >= 27;
    if (overloaded) {
        ++m_overloadFrames;
        m_stableFrames = 0;
    } else if (stable) {
        ++m_stableFrames;
        m_overloadFrames = std::max(m_overloadFrames - 1, 0);
    } else {
        m_overloadFrames = std::max(m_overloadFrames - 1, 0);
        m_stableFrames = std::max(m_stableFrames - 1, 0);
    }
    return RenderPerformanceSnapshot{m_avgFPS, m_avgComposeMs, m_avgPresentMs, tier};
}

RenderScaleTier RenderPerformanceMonitor::nextScaleTier(RenderScaleTier current, bool dynamic)
{
    if (!dynamic) {
        m_overloadFrames = 0;
        m_stableFrames = 0;
        return RenderScaleTier::full;
    }
    if (m_overloadFrames >= kOverloadFramesToStepDown) {
        m_overloadFrames = 0;
        m_stableFrames = 0;
        return current == RenderScaleTier::full ? RenderScaleTier::medium : RenderScaleTier::low;
    }
    if (m_stableFrames >= kStableFramesToStepUp) {
        m_overloadFrames = 0;
        m_stableFrames = 0;
        return current == RenderScaleTier::low ? RenderScaleTier::medium : RenderScaleTier::full;
    }
    return current;
}

}  // namespace kel::rendering
