/*
 * Recorder gathers per-tick samples under one mutex and keeps the engine's latest smoothed
 * snapshot beside them; a caller switches recording on around the measured seconds and reads
 * samples() once at the end. printFigures turns a Figures into four lines on stdout: rates over
 * the measured seconds, tick-interval and compose/present percentiles, a per-stage line built by
 * printStages and stageFigures, then tier shares, memory and cores. The percentiles come from
 * BenchSupport's percentile over plain vectors of milliseconds.
 */
#include "EngineFigures.h"

#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace kel::bench {

using rendering::RenderEngine;

// Samples that arrive while recording is off are dropped, so warm-up ticks never reach the
// figures.
void Recorder::add(const Sample& sample)
{
    std::lock_guard lock(m_mutex);
    if (m_recording)
        m_samples.push_back(sample);
}

void Recorder::setSmoothed(const rendering::RenderPerformanceSnapshot& smoothed)
{
    std::lock_guard lock(m_mutex);
    m_smoothed = smoothed;
}

rendering::RenderPerformanceSnapshot Recorder::smoothed() const
{
    std::lock_guard lock(m_mutex);
    return m_smoothed;
}

void Recorder::setRecording(bool on)
{
    std::lock_guard lock(m_mutex);
    m_recording = on;
}

// Returns a copy taken under the lock, so the caller can read it while ticks keep adding.
std::vector<Sample> Recorder::samples() const
{
    std::lock_guard lock(m_mutex);
    return m_samples;
}

namespace {

// p50/p95 of one stage over the samples, "-" when no sample has it.
std::string stageFigures(const std::vector<Sample>& samples,
                         const std::function<std::optional<double>(const RenderEngine::StageTimes&)>& stage)
{
    // Samples whose stage gives nullopt are left out rather than counted as zero, so an output a
    // sample did not draw does not pull its percentiles down.
    std::vector<double> values;
    for (const Sample& sample : samples) {
        if (const auto value = stage(sample.stages))
            values.push_back(*value);
    }
    if (values.empty())
        return "-";
    // 64 bytes holds two %.1f values; snprintf truncates rather than writing past the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.1f/%.1f", percentile(values, 0.5), percentile(values, 0.95));
    return text;
}

void printStages(const std::vector<Sample>& samples)
{
    using Stages = RenderEngine::StageTimes;
    // The widest sample sets how many output columns print: with samples of 1 and 2 passes, output
    // 1 is taken over both and output 2 over the second only.
    std::size_t outputs = 0;
    for (const Sample& sample : samples)
        outputs = std::max(outputs, sample.stages.outputPassMs.size());
    std::string line = "    stages ms p50/p95   upload " +
                       stageFigures(samples, [](const Stages& s) { return std::optional(s.uploadMs); }) +
                       "  compose " +
                       stageFigures(samples, [](const Stages& s) { return std::optional(s.composeMs); });
    for (std::size_t i = 0; i < outputs; ++i) {
        line += "  output " + std::to_string(i + 1) + " " +
                stageFigures(samples, [i](const Stages& s) -> std::optional<double> {
                    if (i < s.outputPassMs.size())
                        return s.outputPassMs[i];
                    return std::nullopt;
                });
    }
    line += "  tap pass " + stageFigures(samples, [](const Stages& s) { return std::optional(s.tapPassMs); }) +
            "  read-back " + stageFigures(samples, [](const Stages& s) { return std::optional(s.readbackMs); }) +
            "  waits " + stageFigures(samples, [](const Stages& s) { return std::optional(s.waitMs); });
    std::printf("%s\n", line.c_str());
}

}  // namespace

void printFigures(const char* name, const Figures& f)
{
    std::vector<double> intervals, compose, present, wall;
    // Counts per tier, indexed by the enum's integer value; the print below reads indices 0, 1 and
    // 2 as full, medium and low.
    int tiers[3] = {0, 0, 0};
    // Example: ticks 5, 6, 8 give one interval (5 to 6); 6 to 8 spans a missed tick and is left
    // out.
    for (std::size_t i = 0; i < f.samples.size(); ++i) {
        const Sample& s = f.samples[i];
        // A sampler may miss a tick: intervals only between neighbours.
        if (i > 0 && s.tick == f.samples[i - 1].tick + 1)
            intervals.push_back((s.time - f.samples[i - 1].time) * 1000.0);
        compose.push_back(s.composeMs);
        present.push_back(s.presentMs);
        // The sum is taken per sample, so its p95 is the p95 of compose plus present, not the sum
        // of the two p95s.
        wall.push_back(s.composeMs + s.presentMs);
        ++tiers[static_cast<int>(s.tier)];
    }
    // Clamped to 1 so that with no samples the tier shares print 0% instead of dividing by zero.
    const double n = std::max<double>(static_cast<double>(f.samples.size()), 1);
    // Same clamp for passes per frame when no frame was delivered.
    const double ticks = std::max<double>(static_cast<double>(f.frames), 1);
    std::printf("%s  fps %.1f  tap %.1f/s skipped %.1f/s  compositions %llu  passes/frame %.1f  uploads/s %.1f\n",
                name, static_cast<double>(f.frames) / f.seconds, static_cast<double>(f.tapSubmitted) / f.seconds,
                static_cast<double>(f.tapSkipped) / f.seconds, static_cast<unsigned long long>(f.compositions),
                static_cast<double>(f.passes) / ticks, static_cast<double>(f.uploads) / f.seconds);
    // The smoothed snapshot's figures print as the averages beside the percentiles taken from the
    // samples.
    std::printf("    tick interval ms p50 %.1f p95 %.1f p99 %.1f   compose ms p50 %.1f p95 %.1f (avg %.1f)   "
                "present ms p50 %.1f p95 %.1f (avg %.1f)   compose+present ms p95 %.1f\n",
                percentile(intervals, 0.5), percentile(intervals, 0.95), percentile(intervals, 0.99),
                percentile(compose, 0.5), percentile(compose, 0.95), f.smoothed.composeMs, percentile(present, 0.5),
                percentile(present, 0.95), f.smoothed.presentMs, percentile(wall, 0.95));
    printStages(f.samples);
    // Cores used is CPU seconds over wall seconds: 3.2 s of CPU in 2 s is 1.60 cores.
    std::printf("    tier full %.0f%% medium %.0f%% low %.0f%%   RSS MiB start %.0f end %.0f   cores used %.2f   "
                "load %.1f\n",
                100.0 * tiers[0] / n, 100.0 * tiers[1] / n, 100.0 * tiers[2] / n, f.rssStart, f.rssEnd,
                f.cpuSeconds / f.seconds, f.loadAverage);
    // Flushed so each scenario's lines appear before the next run starts, even when stdout is a
    // pipe.
    std::fflush(stdout);
}

}  // namespace kel::bench
