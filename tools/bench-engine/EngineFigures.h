#pragma once

#include "rendering/RenderEngine.h"
#include "rendering/model/RenderPerformanceSnapshot.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace kel::bench {

// One tick as the benchmark saw it.
struct Sample {
    std::uint64_t tick = 0;  // the engine's tick count after it
    double time = 0;         // steady seconds, taken at the same point of every tick
    double composeMs = 0;
    double presentMs = 0;
    rendering::RenderScaleTier tier = rendering::RenderScaleTier::full;
    rendering::RenderEngine::StageTimes stages;
};

// Collects samples while recording is on, from whichever thread sees the
// ticks, and keeps the engine's latest smoothed figures.
class Recorder {
public:
    void add(const Sample& sample);
    void setSmoothed(const rendering::RenderPerformanceSnapshot& smoothed);
    rendering::RenderPerformanceSnapshot smoothed() const;
    void setRecording(bool on);
    std::vector<Sample> samples() const;

private:
    mutable std::mutex m_mutex;
    bool m_recording = false;
    std::vector<Sample> m_samples;
    rendering::RenderPerformanceSnapshot m_smoothed;
};

// What one scenario measured over its recorded seconds.
struct Figures {
    double seconds = 0;
    std::uint64_t frames = 0, tapSubmitted = 0, tapSkipped = 0, compositions = 0, passes = 0;
    std::vector<Sample> samples;
    rendering::RenderPerformanceSnapshot smoothed;
    double rssStart = 0, rssEnd = 0;
    double cpuSeconds = 0;   // this process, over the measured seconds
    double loadAverage = 0;  // the machine's, one minute, at the end
    std::uint64_t uploads = 0;  // pixel buffers uploaded over the measured seconds
};

// Rates, tick and compose/present percentiles, the per-stage breakdown, the
// tiers, memory and cores used: four lines headed by `name`.
void printFigures(const char* name, const Figures& figures);

}  // namespace kel::bench
