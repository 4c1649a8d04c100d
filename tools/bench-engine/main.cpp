// bench-engine: the render engine at 30 Hz with the real compositor, one
// 1920 × 1080 offscreen output and the frame tap on, for a static scene (S1)
// and four moving layers with blends, blur and keystone (S2).
//
//   bench-engine [--scenario S1|S2|all] [--seconds N] [--hold-full-tier] [--finish-each-stage]
//                [--upload-on-render-thread]
//
// Each scenario prints its rates, the tick and compose/present times, and
// where the render thread's time went per stage (p50/p95): uploads, the
// composition, each output pass, the tap pass, its read-back and waits on
// locks shared with other threads. GL finishes a pass while later work is
// issued, so a stage's time can hold the tail of the one before;
// --finish-each-stage waits after each stage to keep them apart (and costs
// frames). --upload-on-render-thread makes no upload thread, as on a driver
// that refuses a shared context, for a comparison in one run.

#include "BenchSupport.h"
#include "SyntheticVideoSource.h"

#include "platform/MainExecutor.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/GlError.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kel;
using namespace kel::rendering;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using bench::residentMiB;
using bench::writeStills;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Runs performance callbacks on the render thread itself: the benchmark has
// no GUI thread, and the callback only records numbers.
class InlineExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override { work(); }
};

struct Sample {
    double time = 0;  // steady seconds at the end of the tick
    double composeMs = 0;
    double presentMs = 0;
    RenderScaleTier tier = RenderScaleTier::full;
    RenderEngine::StageTimes stages;
};

class Recorder {
public:
    void add(const Sample& sample, const RenderPerformanceSnapshot& smoothed)
    {
        std::lock_guard lock(m_mutex);
        m_smoothed = smoothed;
        if (m_recording)
            m_samples.push_back(sample);
    }
    RenderPerformanceSnapshot smoothed() const
    {
        std::lock_guard lock(m_mutex);
        return m_smoothed;
    }
    void setRecording(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_recording = on;
    }
    std::vector<Sample> samples() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    mutable std::mutex m_mutex;
    bool m_recording = false;
    std::vector<Sample> m_samples;
    RenderPerformanceSnapshot m_smoothed;
};

struct Figures {
    double seconds = 0;
    std::uint64_t frames = 0, tapSubmitted = 0, tapSkipped = 0, compositions = 0, passes = 0;
    std::vector<Sample> samples;
    RenderPerformanceSnapshot smoothed;
    double rssStart = 0, rssEnd = 0;
    double cpuSeconds = 0;  // this process, over the measured seconds
    double loadAverage = 0;  // the machine's, one minute, at the end
    bool uploadThread = false;
    std::uint64_t uploadsRender = 0, uploadsAhead = 0, uploadsTaken = 0, uploadsDropped = 0, uploadsUnused = 0;
};

// p50/p95 of one stage over the samples, "-" when no sample has it.
std::string stageFigures(const std::vector<Sample>& samples,
                         const std::function<std::optional<double>(const RenderEngine::StageTimes&)>& stage)
{
    std::vector<double> values;
    for (const Sample& sample : samples) {
        if (const auto value = stage(sample.stages))
            values.push_back(*value);
    }
    if (values.empty())
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f/%.1f", percentile(values, 0.5), percentile(values, 0.95));
    return text;
}

void printStages(const std::vector<Sample>& samples)
{
    using Stages = RenderEngine::StageTimes;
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

void printFigures(const char* name, const Figures& f)
{
    std::vector<double> intervals, compose, present, wall;
    int tiers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < f.samples.size(); ++i) {
        const Sample& s = f.samples[i];
        if (i > 0)
            intervals.push_back((s.time - f.samples[i - 1].time) * 1000.0);
        compose.push_back(s.composeMs);
        present.push_back(s.presentMs);
        wall.push_back(s.composeMs + s.presentMs);
        ++tiers[static_cast<int>(s.tier)];
    }
    const double n = std::max<double>(static_cast<double>(f.samples.size()), 1);
    const double ticks = std::max<double>(static_cast<double>(f.frames), 1);
    std::printf("%s  fps %.1f  tap %.1f/s skipped %.1f/s  compositions %llu  passes/frame %.1f\n", name,
                static_cast<double>(f.frames) / f.seconds, static_cast<double>(f.tapSubmitted) / f.seconds,
                static_cast<double>(f.tapSkipped) / f.seconds, static_cast<unsigned long long>(f.compositions),
                static_cast<double>(f.passes) / ticks);
    std::printf("    tick interval ms p50 %.1f p95 %.1f p99 %.1f   compose ms p50 %.1f p95 %.1f (avg %.1f)   "
                "present ms p50 %.1f p95 %.1f (avg %.1f)   compose+present ms p95 %.1f\n",
                percentile(intervals, 0.5), percentile(intervals, 0.95), percentile(intervals, 0.99),
                percentile(compose, 0.5), percentile(compose, 0.95), f.smoothed.composeMs, percentile(present, 0.5),
                percentile(present, 0.95), f.smoothed.presentMs, percentile(wall, 0.95));
    printStages(f.samples);
    std::printf("    uploads/s render thread %.1f  upload thread %s %.1f (used %.1f, dropped waiting %.1f, unused %.1f)\n",
                static_cast<double>(f.uploadsRender) / f.seconds, f.uploadThread ? "on" : "off",
                static_cast<double>(f.uploadsAhead) / f.seconds, static_cast<double>(f.uploadsTaken) / f.seconds,
                static_cast<double>(f.uploadsDropped) / f.seconds, static_cast<double>(f.uploadsUnused) / f.seconds);
    std::printf("    tier full %.0f%% medium %.0f%% low %.0f%%   RSS MiB start %.0f end %.0f   cores used %.2f   "
                "load %.1f\n",
                100.0 * tiers[0] / n, 100.0 * tiers[1] / n, 100.0 * tiers[2] / n, f.rssStart, f.rssEnd,
                f.cpuSeconds / f.seconds, f.loadAverage);
    std::fflush(stdout);
}

struct Options {
    bool s1 = true;
    bool s2 = true;
    double seconds = 20;
    bool holdFullTier = false;
    bool finishEachStage = false;
    bool uploadOnRenderThread = false;
};

int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "bench-engine: %s\n", message);
    std::fprintf(stderr, "usage: bench-engine [--scenario S1|S2|all] [--seconds N] [--hold-full-tier] [--finish-each-stage] "
                         "[--upload-on-render-thread]\n");
    return 2;
}

Figures runScenario(const Options& options, bool dynamic, const std::filesystem::path& folder, std::string& renderer,
                    bool& noGl)
{
    Recorder recorder;
    std::string failure;
    RenderEngine::Dependencies deps;
    deps.contextFactory = [&failure]() -> std::unique_ptr<gfx::GlContext> {
        try {
            return gfx::EglSurfacelessContext::create();
        } catch (const std::exception& error) {
            failure = error.what();
            return nullptr;
        }
    };
    deps.mainExecutor = std::make_shared<InlineExecutor>();
    if (options.holdFullTier)
        deps.heldScaleTier = RenderScaleTier::full;
    deps.finishEachStage = options.finishEachStage;
    if (options.uploadOnRenderThread) {
        deps.uploadContextFactory = [](gfx::GlContext&) -> std::unique_ptr<gfx::GlContext> {
            throw gfx::GlError("--upload-on-render-thread");
        };
    }
    auto engine = std::make_unique<RenderEngine>(std::move(deps));
    if (!engine->metalDevice()) {
        std::fprintf(stderr, "bench-engine: no OpenGL context: %s\n", failure.c_str());
        noGl = true;
        return {};
    }
    renderer = engine->metalDevice()->rendererName();

    auto surface = std::make_shared<MetalOutputSurface>();
    auto target = std::make_shared<OffscreenSurfaceTarget>(DrawableSize{kWidth, kHeight});
    surface->attach(target);
    auto tap = std::make_shared<test::RecordingFrameTap>(0, std::chrono::milliseconds(33));

    std::vector<std::shared_ptr<bench::SyntheticVideoSource>> videos;
    RenderStateSnapshot snapshot;
    snapshot.master = test::neutralMaster();
    const control::LayerID ids[] = {control::LayerID::l1, control::LayerID::l2, control::LayerID::l3,
                                    control::LayerID::l4};
    if (dynamic) {
        const control::LayerBlendMode modes[] = {control::LayerBlendMode::normal, control::LayerBlendMode::multiply,
                                                 control::LayerBlendMode::screen, control::LayerBlendMode::overlay};
        for (int i = 0; i < 4; ++i) {
            videos.push_back(std::make_shared<bench::SyntheticVideoSource>(kWidth, kHeight, i));
            LayerRenderState layer = test::neutralLayer(std::shared_ptr<VideoFrameSource>(videos.back()));
            layer.blendMode = modes[i];
            if (i == 2)
                layer.blurRadius = 20;
            snapshot.layers[ids[i]] = layer;
        }
        snapshot.master.keystone.topLeftX = 0.05;
        snapshot.master.keystone.bottomRightY = 0.05;
        snapshot.hasDynamicVideo = true;
    } else {
        const auto stills = writeStills(folder, kWidth, kHeight);
        for (int i = 0; i < 4; ++i) {
            LayerRenderState layer = test::neutralLayer(ImageFileSource{stills[static_cast<std::size_t>(i)]});
            layer.intensity = i == 0 ? 1.0 : 0.6;
            snapshot.layers[ids[i]] = layer;
        }
    }

    RenderEngine* raw = engine.get();
    engine->setOnPerformanceUpdate([&recorder, raw](const RenderPerformanceSnapshot& performance) {
        // Runs inside the tick on the render queue (inline executor).
        const auto s = raw->statistics();
        recorder.add({std::chrono::duration<double>(Clock::now().time_since_epoch()).count(), s.lastComposeMs,
                      s.lastPresentMs, performance.scaleTier, s.lastStages},
                     performance);
    });
    engine->setLogicalCanvasSize(kWidth, kHeight);
    engine->attachOutputSurface(surface);
    engine->queue().post([raw, tap] { raw->setFrameTap(tap); });
    engine->stateStore()->store(snapshot);
    engine->start();

    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up

    RenderEngine::Statistics before;
    Figures figures;
    engine->queue().sync([&] {
        before = raw->statistics();
        recorder.setRecording(true);
    });
    figures.rssStart = residentMiB();
    const double cpuStart = bench::processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    RenderEngine::Statistics after;
    engine->queue().sync([&] {
        after = raw->statistics();
        recorder.setRecording(false);
    });
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuSeconds = bench::processCpuSeconds() - cpuStart;
    if (::getloadavg(&figures.loadAverage, 1) != 1)
        figures.loadAverage = 0;
    figures.rssEnd = residentMiB();

    figures.frames = after.framesDelivered - before.framesDelivered;
    figures.tapSubmitted = after.tapFramesSubmitted - before.tapFramesSubmitted;
    figures.tapSkipped = after.tapFramesSkipped - before.tapFramesSkipped;
    figures.compositions = after.compositions;
    figures.passes = after.glPasses - before.glPasses;
    figures.uploadThread = after.hasUploadThread;
    figures.uploadsRender = after.uploadsOnRenderThread - before.uploadsOnRenderThread;
    figures.uploadsAhead = after.uploadsAhead - before.uploadsAhead;
    figures.uploadsTaken = after.uploadsTaken - before.uploadsTaken;
    figures.uploadsDropped = after.uploadsDropped - before.uploadsDropped;
    figures.uploadsUnused = after.uploadsUnused - before.uploadsUnused;
    figures.samples = recorder.samples();
    figures.smoothed = recorder.smoothed();
    engine.reset();
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value == "S1")
                options.s2 = false;
            else if (value == "S2")
                options.s1 = false;
            else if (value != "all")
                return usage(("unknown scenario " + value).c_str());
        } else if (arg == "--seconds" && i + 1 < argc) {
            const auto seconds = bench::secondsOption(argv[++i]);
            if (!seconds)
                return usage("--seconds takes a number of seconds from above 0 to 3600");
            options.seconds = *seconds;
        } else if (arg == "--hold-full-tier") {
            options.holdFullTier = true;
        } else if (arg == "--finish-each-stage") {
            options.finishEachStage = true;
        } else if (arg == "--upload-on-render-thread") {
            options.uploadOnRenderThread = true;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }

    const auto folder = std::filesystem::temp_directory_path() / ("bench-engine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string renderer;
    bool noGl = false;
    bool headerPrinted = false;
    auto header = [&] {
        if (headerPrinted)
            return;
        headerPrinted = true;
        double load[3] = {0, 0, 0};
        if (::getloadavg(load, 3) != 3)
            load[0] = load[1] = load[2] = 0;
        std::printf("renderer: %s  cores: %u  load %.1f %.1f %.1f  canvas %dx%d  surface %dx%d offscreen  tap on  %.0f s%s%s\n",
                    renderer.c_str(), std::thread::hardware_concurrency(), load[0], load[1], load[2], kWidth, kHeight,
                    kWidth, kHeight, options.seconds, options.holdFullTier ? "  tier held at full" : "",
                    options.finishEachStage ? "  GL finished after each stage" : "");
    };
    int status = 0;
    for (int scenario = 1; scenario <= 2 && status == 0; ++scenario) {
        if ((scenario == 1 && !options.s1) || (scenario == 2 && !options.s2))
            continue;
        const Figures figures = runScenario(options, scenario == 2, folder, renderer, noGl);
        if (noGl) {
            status = 1;
            break;
        }
        header();
        printFigures(scenario == 1 ? "S1" : "S2", figures);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
