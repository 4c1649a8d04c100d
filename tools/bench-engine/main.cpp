// bench-engine: the render engine at 30 Hz with the real compositor, one
// 1920 × 1080 offscreen output and the frame tap on, for a static scene (S1)
// and four moving layers with blends, blur and keystone (S2); and the engine
// as the application drives it (S3: video, shader and NDI layers, an output
// window, the stream output; see AppScenario.h); and a shader that cannot
// keep up on layer 2 over a moving layer (S4: a loop of 3000 steps per pixel
// from an input's default, then one of TIME × 1000 steps), which the frame
// budget must stop while the output keeps its rate.
//
//   bench-engine [--scenario S1|S2|S3|S4|all] [--seconds N] [--hold-full-tier] [--finish-each-stage]
//                [--shader-layer]
//
// --shader-layer puts an ordinary ISF generator on layer 2 of S2 in place
// of its video, to measure what drawing a shader costs the composition.
// S4 draws its shaders unvetted: the vet would refuse the first one before
// it ran, and the render thread's budget is what S4 measures.
//
// `all` runs S1, S2, S2 with the tier held at full and S3. S3 needs a display
// and the test runtimes beside the executable: run it as `make bench-engine`.
//
// Each scenario prints its rates, the tick and compose/present times, and
// where the render thread's time went per stage (p50/p95): uploads, the
// composition, each output pass, the tap pass, its read-back and waits on
// locks shared with other threads. GL finishes a pass while later work is
// issued, so a stage's time can hold the tail of the one before;
// --finish-each-stage waits after each stage to keep them apart (and costs
// frames).

#include "BenchSupport.h"
#include "AppScenario.h"
#include "EngineFigures.h"
#include "SyntheticVideoSource.h"

#include "platform/MainExecutor.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetting.h"
#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/GlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"

#include <QColor>
#include <QGuiApplication>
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
using bench::Figures;
using bench::printFigures;
using bench::Recorder;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Runs performance callbacks on the render thread itself: the benchmark has
// no GUI thread, and the callback only records numbers.
class InlineExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override { work(); }
};

struct Options {
    double seconds = 20;
    bool holdFullTier = false;
    bool finishEachStage = false;
    bool shaderLayer = false;
};

// The loop of the first S4 shader runs 3000 steps from its input's default.
constexpr const char* kInputLoopShader =
    R"(/*{ "ISFVSN": "2", "INPUTS": [ {"NAME": "n", "TYPE": "float", "DEFAULT": 3000.0, "MIN": 0.0, "MAX": 100000.0} ] }*/
void main() { float x = 0.0; for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); } gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// Cheap at first, then ever dearer: TIME × 1000 steps.
constexpr const char* kTimeBombShader =
    "/*{ \"ISFVSN\": \"2\" }*/\nvoid main() { float x = 0.0; for (float i = 0.0; i < TIME * 1000.0; i += 1.0) { x += sin(x + i * 0.001); } "
    "gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }\n";

// Passes every program at once (see the header comment).
class UnvettedShaders final : public shaders::ShaderVetting {
public:
    std::shared_ptr<shaders::VetTicket> request(const shaders::VetSubject&) override
    {
        auto ticket = std::make_shared<shaders::VetTicket>();
        ticket->resolve(shaders::VetVerdict::passed());
        return ticket;
    }
};

double steadyNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// A shader layer watched from the render thread: when a frame first failed
// to finish within its call (the overrun), and when the source was stopped.
class WatchedShader final : public ShaderFrameSource {
public:
    explicit WatchedShader(std::shared_ptr<shaders::ShaderMediaSource> source)
        : m_source(std::move(source))
    {
    }
    gfx::Image renderFrame(double time, double width, double height) noexcept override
    {
        const double start = steadyNow();
        const auto completed = m_source->framesCompleted();
        gfx::Image image = m_source->renderFrame(time, width, height);
        std::lock_guard lock(m_mutex);
        m_longestCallMs = std::max(m_longestCallMs, (steadyNow() - start) * 1000.0);
        if (!m_stopped && m_source->compileError()) {
            m_stopped = steadyNow();
            m_message = *m_source->compileError();
        } else if (!m_overrun && !m_stopped && m_source->framesCompleted() == completed) {
            m_overrun = start;
        }
        return image;
    }
    struct Report {
        std::optional<double> overrun, stopped;
        double longestCallMs = 0;
        std::string message;
    };
    Report report() const
    {
        std::lock_guard lock(m_mutex);
        return {m_overrun, m_stopped, m_longestCallMs, m_message};
    }

private:
    std::shared_ptr<shaders::ShaderMediaSource> m_source;
    mutable std::mutex m_mutex;
    std::optional<double> m_overrun, m_stopped;
    double m_longestCallMs = 0;
    std::string m_message;
};

// What S4 prints beyond the common figures: the longest gap between two
// ticks and how long after its first overrun the shader was stopped.
void printBudgetFigures(const Figures& figures, const WatchedShader::Report& report, double runStart)
{
    double longestTickMs = 0;
    for (std::size_t i = 1; i < figures.samples.size(); ++i)
        longestTickMs = std::max(longestTickMs, (figures.samples[i].time - figures.samples[i - 1].time) * 1000.0);
    const auto at = [runStart](const std::optional<double>& time) {
        return time ? std::to_string(*time - runStart).substr(0, 5) + " s" : std::string("never");
    };
    std::printf("    longest tick ms %.1f   longest shader call ms %.1f   overrun at %s   stopped at %s",
                longestTickMs, report.longestCallMs, at(report.overrun).c_str(), at(report.stopped).c_str());
    if (report.overrun && report.stopped)
        std::printf("   overrun to stop %.2f s", *report.stopped - *report.overrun);
    std::printf("\n    message: %s\n", report.message.empty() ? "-" : report.message.c_str());
}

int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "bench-engine: %s\n", message);
    std::fprintf(stderr,
                 "usage: bench-engine [--scenario S1|S2|S3|S4|all] [--seconds N] [--hold-full-tier] "
                 "[--finish-each-stage] [--shader-layer]\n");
    return 2;
}

// S1 (scenario 1), S2 (2) or S4 (4, with `shaderText` on layer 2 from the
// start of the recorded seconds; `watched` then reports on it).
Figures runScenario(const Options& options, int scenario, const std::filesystem::path& folder, std::string& renderer,
                    bool& noGl, const char* shaderText = nullptr, WatchedShader::Report* watched = nullptr,
                    double* recordStart = nullptr)
{
    const bool dynamic = scenario != 1;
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
        if (scenario == 4) {
            // One moving layer below; layer 2 waits for the shader.
            snapshot.layers.erase(ids[1]);
            snapshot.layers.erase(ids[2]);
            snapshot.layers.erase(ids[3]);
            snapshot.master.keystone = {};
        }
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
        recorder.setSmoothed(performance);
        recorder.add({s.ticks, std::chrono::duration<double>(Clock::now().time_since_epoch()).count(), s.lastComposeMs,
                      s.lastPresentMs, performance.scaleTier, s.lastStages});
    });
    engine->setLogicalCanvasSize(kWidth, kHeight);
    engine->attachOutputSurface(surface);
    engine->queue().post([raw, tap] { raw->setFrameTap(tap); });
    std::shared_ptr<WatchedShader> shaderLayer;
    if (dynamic && (scenario == 4 || options.shaderLayer)) {
        shaders::ShaderMediaSource::Options sourceOptions;
        sourceOptions.vetting = std::make_shared<UnvettedShaders>();
        sourceOptions.hosts = shaders::ShaderHostService::create({});
        auto source = shaders::ShaderMediaSource::create(sourceOptions);
        if (scenario == 4)
            source->loadSource(shaderText ? shaderText : kTimeBombShader);
        else
            source->load(std::string(KEL_ISF_GENERATOR));
        shaderLayer = std::make_shared<WatchedShader>(source);
    }
    RenderStateSnapshot withShader = snapshot;
    if (shaderLayer) {
        LayerRenderState layer =
            test::neutralLayer(std::shared_ptr<ShaderFrameSource>(shaderLayer));
        if (scenario != 4)
            layer.blendMode = control::LayerBlendMode::multiply;
        withShader.layers[ids[1]] = layer;
    }
    engine->stateStore()->store(scenario == 4 ? snapshot : withShader);
    engine->start();

    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up

    RenderEngine::Statistics before;
    Figures figures;
    engine->queue().sync([&] {
        before = raw->statistics();
        recorder.setRecording(true);
        if (scenario == 4)
            engine->stateStore()->store(withShader);
        if (recordStart)
            *recordStart = steadyNow();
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
    figures.uploads = after.uploads - before.uploads;
    figures.samples = recorder.samples();
    figures.smoothed = recorder.smoothed();
    if (watched && shaderLayer)
        *watched = shaderLayer->report();
    engine.reset();
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string scenario = "all";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
            if (scenario != "S1" && scenario != "S2" && scenario != "S3" && scenario != "S4" && scenario != "all")
                return usage(("unknown scenario " + scenario).c_str());
        } else if (arg == "--seconds" && i + 1 < argc) {
            const auto seconds = bench::secondsOption(argv[++i]);
            if (!seconds)
                return usage("--seconds takes a number of seconds from above 0 to 3600");
            options.seconds = *seconds;
        } else if (arg == "--hold-full-tier") {
            options.holdFullTier = true;
        } else if (arg == "--finish-each-stage") {
            options.finishEachStage = true;
        } else if (arg == "--shader-layer") {
            options.shaderLayer = true;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }

    // What runs, in order: `all` adds S2 with the tier held at full after the
    // adaptive one.
    struct Run {
        std::string name;
        int scenario;
        bool holdFullTier;
    };
    std::vector<Run> runs;
    const bool all = scenario == "all";
    auto named = [](const char* name, bool held) { return std::string(name) + (held ? " held full" : ""); };
    const char* s2 = options.shaderLayer ? "S2 shader layer" : "S2";
    if (all || scenario == "S1")
        runs.push_back({"S1", 1, options.holdFullTier});
    if (all || scenario == "S2")
        runs.push_back({named(s2, options.holdFullTier), 2, options.holdFullTier});
    if (all && !options.holdFullTier)
        runs.push_back({named(s2, true), 2, true});
    if (all || scenario == "S3")
        runs.push_back({named("S3", options.holdFullTier), 3, options.holdFullTier});
    if (all || scenario == "S4") {
        runs.push_back({named("S4 input loop", options.holdFullTier), 4, options.holdFullTier});
        runs.push_back({named("S4 time bomb", options.holdFullTier), 5, options.holdFullTier});
    }

    // S3 shows an output window: it needs the display (make bench-engine
    // gives it a virtual one when there is none).
    std::unique_ptr<QGuiApplication> gui;
    const bool wantsS3 = std::any_of(runs.begin(), runs.end(), [](const Run& run) { return run.scenario == 3; });
    const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (wantsS3 && hasDisplay)
        gui = std::make_unique<QGuiApplication>(argc, argv);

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
        const char* threads = std::getenv("LP_NUM_THREADS");
        std::printf("renderer: %s  cores: %u  LP_NUM_THREADS %s  load %.1f %.1f %.1f  canvas %dx%d  "
                    "S1/S2 surface %dx%d offscreen  tap on  %.0f s%s\n",
                    renderer.c_str(), std::thread::hardware_concurrency(), threads ? threads : "unset", load[0],
                    load[1], load[2], kWidth, kHeight, kWidth, kHeight, options.seconds,
                    options.finishEachStage ? "  GL finished after each stage (S1/S2)" : "");
    };
    int status = 0;
    for (const Run& run : runs) {
        Options runOptions = options;
        runOptions.holdFullTier = run.holdFullTier;
        if (run.scenario == 3) {
            if (!gui) {
                header();
                std::printf("S3  skipped: it needs a display (make bench-engine runs it on a virtual one)\n");
                std::fflush(stdout);
                continue;
            }
            std::string failure;
            const auto figures = bench::runAppScenario(
                {.seconds = options.seconds, .holdFullTier = run.holdFullTier, .folder = folder}, renderer, failure);
            if (!figures) {
                std::fprintf(stderr, "bench-engine: S3: %s\n", failure.c_str());
                status = 1;
                break;
            }
            header();
            printFigures(run.name.c_str(), *figures);
            continue;
        }
        const bool budgetRun = run.scenario >= 4;
        WatchedShader::Report watched;
        double recordStart = 0;
        const Figures figures =
            runScenario(runOptions, budgetRun ? 4 : run.scenario, folder, renderer, noGl,
                        run.scenario == 4 ? kInputLoopShader : kTimeBombShader, &watched, &recordStart);
        if (noGl) {
            status = 1;
            break;
        }
        header();
        printFigures(run.name.c_str(), figures);
        if (budgetRun)
            printBudgetFigures(figures, watched, recordStart);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
