#include "rendering/model/RenderPerformanceMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::rendering {
namespace {

constexpr auto full = RenderScaleTier::full;
constexpr auto medium = RenderScaleTier::medium;
constexpr auto low = RenderScaleTier::low;

// The classification works on the smoothed averages. To drive a sequence of
// classified frames, each frame names the averages it should leave behind
// and the sample that produces them is worked out from the current average.
struct Frame {
    double composeMs;
    double presentMs;
    double fps;
    bool dynamic;
    RenderScaleTier expectedTier;  // after nextScaleTier
    int expectedOverload;
    int expectedStable;
};

double sampleReaching(double average, double target)
{
    if (average == 0)
        return target;
    return (target - (1 - RenderPerformanceMonitor::kAlpha) * average) / RenderPerformanceMonitor::kAlpha;
}

Frame overloaded(RenderScaleTier tier, int overload, int stable = 0)
{
    return {40, 1, 30, true, tier, overload, stable};
}
Frame stable(RenderScaleTier tier, int overload, int stableCount)
{
    return {10, 1, 30, true, tier, overload, stableCount};
}
Frame neither(RenderScaleTier tier, int overload, int stableCount)
{
    return {20, 1, 30, true, tier, overload, stableCount};
}
Frame still(double composeMs)
{
    return {composeMs, 1, 30, false, full, 0, 0};
}

void runSequence(const std::string& name, RenderScaleTier start, const std::vector<Frame>& frames)
{
    RenderPerformanceMonitor monitor;
    RenderScaleTier tier = start;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const auto snapshot = monitor.record(sampleReaching(monitor.avgFPS(), f.fps),
                                             sampleReaching(monitor.avgComposeMs(), f.composeMs),
                                             sampleReaching(monitor.avgPresentMs(), f.presentMs), tier);
        EXPECT_EQ(snapshot.scaleTier, tier) << name << ", frame " << i + 1;
        tier = monitor.nextScaleTier(tier, f.dynamic);
        EXPECT_EQ(tier, f.expectedTier) << name << ", frame " << i + 1;
        EXPECT_EQ(monitor.overloadFrames(), f.expectedOverload) << name << ", frame " << i + 1;
        EXPECT_EQ(monitor.stableFrames(), f.expectedStable) << name << ", frame " << i + 1;
    }
}

template <typename Make>
void append(std::vector<Frame>& frames, int count, Make make)
{
    for (int i = 1; i <= count; ++i)
        frames.push_back(make(i));
}

TEST(RenderPerformanceMonitorTest, TierSequences)
{
    {
        std::vector<Frame> frames;
        for (double compose : {100.0, 100.0, 5.0, 100.0, 100.0, 100.0, 100.0, 100.0})
            frames.push_back(still(compose));
        runSequence("no moving content stays full", full, frames);
    }
    {
        std::vector<Frame> frames;
        for (auto [from, to] : {std::pair{full, medium}, {medium, low}, {low, low}, {low, low}}) {
            append(frames, 5, [from = from](int i) { return overloaded(from, i); });
            frames.push_back(overloaded(to, 0));  // the sixth fires and clears the counters
        }
        runSequence("overload steps down every sixth frame", full, frames);
    }
    {
        std::vector<Frame> frames;
        for (auto [from, to] : {std::pair{low, medium}, {medium, full}, {full, full}}) {
            append(frames, 19, [from = from](int i) { return stable(from, 0, i); });
            frames.push_back(stable(to, 0, 0));
        }
        runSequence("twenty stable frames step up", low, frames);
    }
    runSequence("neither lowers both counters, never below zero", full,
                {overloaded(full, 1), overloaded(full, 2), overloaded(full, 3), stable(full, 2, 1),
                 neither(full, 1, 0), neither(full, 0, 0), neither(full, 0, 0)});
    runSequence("a stable frame between overloads only delays the step", full,
                {overloaded(full, 1), overloaded(full, 2), overloaded(full, 3), overloaded(full, 4),
                 overloaded(full, 5), stable(full, 4, 1), overloaded(full, 5, 0), overloaded(medium, 0, 0)});
    runSequence("leaving moving content clears the counters and returns to full", low,
                {overloaded(low, 1), overloaded(low, 2), still(40), stable(full, 0, 1)});
}

// Constant samples at the boundaries keep their averages exact.
TEST(RenderPerformanceMonitorTest, ThresholdsAreStrict)
{
    struct Case {
        double composeMs;
        double presentMs;
        int expectedOverload;
        int expectedStable;
    };
    const Case cases[] = {
        {10, 6, 0, 0},         // present exactly 6: not overloaded (and not stable)
        {10, 6.0001, 1, 0},    // just above 6: overloaded
        {10, 3, 0, 0},         // present exactly 3: not stable
        {10, 2.999, 0, 1},     // just below: stable
        {30, 1, 0, 0},         // compose exactly 30: not overloaded
        {30.001, 1, 1, 0},     // compose above 30: overloaded
        {16, 1, 0, 0},         // compose exactly 16: not stable
    };
    for (const Case& c : cases) {
        RenderPerformanceMonitor monitor;
        for (int frame = 0; frame < 3; ++frame)
            monitor.record(30, c.composeMs, c.presentMs, full);
        // The boundary values themselves must come out exact, or the case
        // would not test the boundary.
        EXPECT_DOUBLE_EQ(monitor.avgComposeMs(), c.composeMs);
        EXPECT_DOUBLE_EQ(monitor.avgPresentMs(), c.presentMs);
        if (c.presentMs == 6 || c.presentMs == 3) {
            EXPECT_EQ(monitor.avgPresentMs(), c.presentMs);
        }
        if (c.composeMs == 30 || c.composeMs == 16) {
            EXPECT_EQ(monitor.avgComposeMs(), c.composeMs);
        }
        // Counters move by one per frame; divide out the three frames.
        EXPECT_EQ(monitor.overloadFrames(), 3 * c.expectedOverload) << c.composeMs << " / " << c.presentMs;
        EXPECT_EQ(monitor.stableFrames(), 3 * c.expectedStable) << c.composeMs << " / " << c.presentMs;
    }
}

TEST(RenderPerformanceMonitorTest, AveragesSmoothFromTheirStart)
{
    RenderPerformanceMonitor monitor;
    const auto first = monitor.record(1.0 / (1.0 / 30.0), 12.5, 2.25, medium);
    EXPECT_EQ(first.fps, 30.0);  // exactly, not 29.999999999999996
    EXPECT_EQ(first.composeMs, 12.5);  // a zero average takes its first sample
    EXPECT_EQ(first.presentMs, 2.25);
    EXPECT_EQ(first.scaleTier, medium);

    const auto second = monitor.record(20, 22.5, 2.25, medium);
    EXPECT_DOUBLE_EQ(second.fps, 0.82 * 30 + 0.18 * 20);
    EXPECT_DOUBLE_EQ(second.composeMs, 0.82 * 12.5 + 0.18 * 22.5);
    EXPECT_EQ(second.presentMs, 2.25);
}

}  // namespace
}  // namespace kel::rendering
