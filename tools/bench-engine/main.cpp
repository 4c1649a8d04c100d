// bench-engine: the render engine at 30 Hz with the real compositor, one
// 1920 × 1080 offscreen output and the frame tap on, for a static scene (S1)
// and four moving layers with blends, blur and keystone (S2); and the engine
// as the application drives it (S3: video, shader and NDI layers, an output
// window, the stream output; see AppScenario.h); and shaders that cannot keep
// up, drawn by their hosts over one moving layer of S2 (S4): that layer alone
// first, then each S4 shader (see kS4Runs), whose hosts the engine must never
// wait for and whose runaway ones must be ended by the hosts' rules.
//
//   bench-engine [--scenario S1|S2|S3|S4|S5|S6|all] [--seconds N] [--hold-full-tier] [--finish-each-stage]
//                [--shader-layer]
//
// --shader-layer puts an ordinary ISF generator on layer 2 of S2 in place
// of its video, to measure what drawing a shader costs the composition.
// S4 draws its shaders unvetted: what it measures is the hosts' rules, not
// the vet's early refusal.
//
// `all` runs S1, S2, S2 with the tier held at full and S3. S3 needs a display
// and the test runtimes beside the executable: run it as `make bench-engine`.
//
// Each scenario prints its rates (frames counted over the run), the tick
// and compose/present times, and where the render thread's time went per
// stage (p50/p95): uploads, the composition, each output pass, the tap pass,
// its read-back and waits on locks shared with other threads. GL finishes a
// pass while later work is issued, so a stage's time can hold the tail of the
// one before; --finish-each-stage waits after each stage to keep them apart
// (and costs frames). S4 adds the longest tick (beside the shaderless run's),
// each host ended with the time from its first late frame (or its hung
// frame's request) to its end, the hosts' resident memory near the end of the
// run and at its peak, and the time to quit: to destroy the engine and end
// the hosts.
//
// S6 (not in `all`: it writes pictures of up to 16384 × 8192 and waits for
// each to show) selects pictures of 1920 × 1080 to 16384 × 8192 mid-show over
// a moving video, one at a time and three at once, and prints the longest gap
// between delivered frames and the ticks over 40 ms beside the same run
// without pictures (see PictureScenario.h); --seconds is how long it
// watches the video alone.

#include "BenchSupport.h"
#include "SurfacelessContextFactory.h"
#include "AppScenario.h"
#include "EngineFigures.h"
#include "PictureScenario.h"
#include "ShaderRates.h"
#include "SyntheticVideoSource.h"

#include "platform/MainExecutor.h"
#include "platform/UsableCores.h"
#include "shaders/host/ShaderHostService.h"
#include "shaders/source/ShaderMediaSource.h"
#include "shaders/vet/ShaderVetting.h"
#include "platform/gfx/GlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"
#include "support/shaders/BusyMachine.h"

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
#include <signal.h>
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
    // How the shader hosts are scheduled (S4, S5), to compare choices.
    shaders::ShaderHostPriorityPolicy hostPriority;
    int hostThreads = 0;
};

// S4's shaders. Their loop counts are set so that at 1920 × 1080 on an
// 8-core machine with the software rasteriser the runaway ones take many
// seconds a frame and the 35 ms ones about 35 ms.
// After TIME 4 a loop of 60000 steps a pixel: cheap at the vet's probes.
constexpr const char* kStepShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0; float n = TIME > 4.0 ? 60000.0 : 1.0;
for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// The same, nested behind the step: 300 × 300 steps.
constexpr const char* kNestedStepShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0;
if (TIME > 4.0) { for (float i = 0.0; i < 300.0; i += 1.0) { for (float j = 0.0; j < 300.0; j += 1.0) { x += sin(x + (i + j) * 0.001 + TIME); } } }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// Steps growing with the square of the width: 160 at 128 pixels, 36864 at 1920.
constexpr const char* kWideShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0; float n = RENDERSIZE.x * RENDERSIZE.x * 0.01;
for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// 60000 steps on the bottom tenth of the rows, 1 elsewhere.
constexpr const char* kBottomRowsShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0; float n = gl_FragCoord.y < RENDERSIZE.y * 0.1 ? 60000.0 : 1.0;
for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// About 35 ms a frame.
constexpr const char* kFittingShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0;
for (float i = 0.0; i < 45.0; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";
// About 200 ms a frame (under the budget) in every other second, cheap in between.
constexpr const char* kAlternateShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0; float n = mod(TIME, 2.0) > 1.0 ? 240.0 : 1.0;
for (float i = 0.0; i < n; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";

// About half a second a frame at the lowest tier's size, whatever the time:
// over the budget on every frame but never hung, so the slow-frames rule
// ends it.
constexpr const char* kSlowShader =
    R"(/*{ "ISFVSN": "2" }*/
void main() { float x = 0.0;
for (float i = 0.0; i < 2400.0; i += 1.0) { x += sin(x + i * 0.001 + TIME); }
gl_FragColor = vec4(fract(x), 0.5, 0.2, 1.0); }
)";

// One S4 run: its shaders on layers 2, 3, … (none: the moving layer alone).
struct S4Run {
    const char* name;
    std::vector<const char*> shaders;
};
const std::vector<S4Run> kS4Runs = {
    {"S4 no shader", {}},
    {"S4 step after TIME 4", {kStepShader}},
    {"S4 nested step", {kNestedStepShader}},
    {"S4 wide canvas", {kWideShader}},
    {"S4 bottom rows", {kBottomRowsShader}},
    {"S4 three 35 ms", {kFittingShader, kFittingShader, kFittingShader}},
    {"S4 dear odd seconds", {kAlternateShader}},
    {"S4 slow frames", {kSlowShader}},
};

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

// A shader layer watched from the render thread: its longest call (the
// engine must never wait in it) and when it first reported its end.
class WatchedShader final : public ShaderFrameSource {
public:
    explicit WatchedShader(std::shared_ptr<shaders::ShaderMediaSource> source)
        : m_source(std::move(source))
    {
    }
    gfx::Image renderFrame(double time, double width, double height) noexcept override
    {
        const double start = steadyNow();
        gfx::Image image = m_source->renderFrame(time, width, height);
        const double end = steadyNow();
        std::lock_guard lock(m_mutex);
        m_longestCallMs = std::max(m_longestCallMs, (end - start) * 1000.0);
        m_hostFrameMs = m_source->hostFrameSeconds() * 1000.0;
        if (!m_reported && m_source->compileError()) {
            m_reported = end;
            m_message = *m_source->compileError();
        }
        return image;
    }
    struct Report {
        std::optional<double> reported;
        double longestCallMs = 0;
        std::string message;
        double hostFrameMs = 0;
    };
    Report report() const
    {
        std::lock_guard lock(m_mutex);
        return {m_reported, m_longestCallMs, m_message, m_hostFrameMs};
    }

private:
    std::shared_ptr<shaders::ShaderMediaSource> m_source;
    mutable std::mutex m_mutex;
    std::optional<double> m_reported;
    double m_longestCallMs = 0;
    std::string m_message;
    double m_hostFrameMs = 0;
};

// What S4 saw beyond the common figures.
struct HostFigures {
    std::vector<WatchedShader::Report> layers;
    std::vector<shaders::ShaderHostService::Stop> stops;
    double recordStart = 0;
    // Host resident memory, MiB: each host at the last look (within the
    // run's last half second), and the largest of one host and of all
    // together over the run.
    std::vector<double> rssEnd;
    double rssPeakOne = 0, rssPeakAll = 0;
    double quitSeconds = 0;
    int hostsLeftAfterQuit = 0;
    // S5: each shader layer's new frames and longest still, from the tap.
    std::vector<bench::ShaderRateTap::Band> bands;
    long tappedFrames = 0;
};

double longestTickMs(const Figures& figures)
{
    double longest = 0;
    for (std::size_t i = 1; i < figures.samples.size(); ++i)
        longest = std::max(longest, (figures.samples[i].time - figures.samples[i - 1].time) * 1000.0);
    return longest;
}

// The S4 lines: the longest tick (beside `baseLongestMs`, the shaderless
// run's, when there was one), each layer's end, each host stop, memory and
// quit.
void printHostFigures(const Figures& figures, const HostFigures& hosts, std::optional<double> baseLongestMs)
{
    const double longest = longestTickMs(figures);
    std::printf("    delivered fps %.1f  tapped fps %.1f (counted)  longest tick ms %.1f",
                static_cast<double>(figures.frames) / figures.seconds,
                static_cast<double>(figures.tapSubmitted) / figures.seconds, longest);
    if (baseLongestMs)
        std::printf(" (no shader %.1f, %+.1f)", *baseLongestMs, longest - *baseLongestMs);
    std::printf("  load %.1f\n", figures.loadAverage);
    for (std::size_t i = 0; i < hosts.layers.size(); ++i) {
        const auto& layer = hosts.layers[i];
        std::printf("    l%zu  longest call ms %.1f  ", i + 2, layer.longestCallMs);
        if (layer.reported)
            std::printf("ended, reported at %.2f s: %s\n", *layer.reported - hosts.recordStart,
                        layer.message.c_str());
        else
            std::printf("not ended\n");
    }
    if (hosts.stops.empty() && !hosts.layers.empty())
        std::printf("    late to end: not ended\n");
    for (const auto& stop : hosts.stops) {
        const char* kind = stop.message == shaders::ShaderHostService::kHungMessage      ? "hung"
                           : stop.message == shaders::ShaderHostService::kSlowMessage    ? "slow"
                           : stop.message == shaders::ShaderHostService::kStalledMessage ? "stalled"
                                                                                         : "died";
        std::printf("    host %d %s: late to end %.2f s\n", static_cast<int>(stop.pid), kind,
                    static_cast<double>(stop.lateFor.count()) / 1000.0);
    }
    if (!hosts.layers.empty()) {
        std::string end;
        for (const double rss : hosts.rssEnd)
            end += (end.empty() ? "" : " + ") + std::to_string(static_cast<int>(rss + 0.5));
        std::printf("    host RSS MiB near the end %s  peak one %.0f all %.0f\n",
                    end.empty() ? "(no host running)" : end.c_str(), hosts.rssPeakOne, hosts.rssPeakAll);
    }
    std::printf("    quit s %.2f (engine and hosts)  hosts left %d\n", hosts.quitSeconds, hosts.hostsLeftAfterQuit);
    std::fflush(stdout);
}

// The S5 lines: for each shader layer, new frames a second against the
// delivered ones, the longest still and what its host took a frame.
void printShaderRates(const Figures& figures, const HostFigures& hosts)
{
    const double delivered = static_cast<double>(hosts.tappedFrames) / figures.seconds;
    std::printf("    delivered fps %.1f (counted at the tap)  load %.1f\n", delivered, figures.loadAverage);
    for (std::size_t i = 0; i < hosts.bands.size() && i < hosts.layers.size(); ++i) {
        const auto& band = hosts.bands[i];
        const auto& layer = hosts.layers[i];
        const double rate = static_cast<double>(band.newFrames) / figures.seconds;
        std::printf("    l%zu  new frames/s %.1f (%.0f %% of delivered)  longest still s %.2f  host frame ms %.1f  %s\n",
                    i + 2, rate, delivered > 0 ? 100.0 * rate / delivered : 0.0, band.longestStillSeconds,
                    layer.hostFrameMs, layer.reported ? ("ended: " + layer.message).c_str() : "not ended");
    }
    std::fflush(stdout);
}

int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "bench-engine: %s\n", message);
    std::fprintf(stderr,
                 "usage: bench-engine [--scenario S1|S2|S3|S4|S5|S6|all] [--seconds N] [--hold-full-tier] "
                 "[--finish-each-stage] [--shader-layer] [--host-nice N|idle] [--host-dear-nice N|idle] "
                 "[--host-threads N] [--host-group]\n");
    return 2;
}

// S1 (scenario 1), S2 (2) or S4 (4, with `s4Shaders` on layers 2, 3, …
// from the start of the recorded seconds; `hosts` then reports on them).
Figures runScenario(const Options& options, int scenario, const std::filesystem::path& folder, std::string& renderer,
                    bool& noGl, const std::vector<const char*>& s4Shaders = {}, HostFigures* hosts = nullptr,
                    std::shared_ptr<bench::ShaderRateTap> rateTap = nullptr)
{
    const bool dynamic = scenario != 1;
    Recorder recorder;
    std::string failure;
    RenderEngine::Dependencies deps;
    deps.contextFactory = bench::surfacelessContextFactory(failure);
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
    if (rateTap)
        engine->queue().post([raw, rateTap] { raw->setFrameTap(rateTap); });
    else
        engine->queue().post([raw, tap] { raw->setFrameTap(tap); });
    // Layer 2 (and on) of S4 or of S2 with --shader-layer.
    std::vector<std::shared_ptr<WatchedShader>> shaderLayers;
    std::shared_ptr<shaders::ShaderHostService> hostService;
    const std::vector<const char*> texts =
        scenario == 4 ? s4Shaders
                      : std::vector<const char*>(dynamic && options.shaderLayer ? 1 : 0, nullptr);
    if (!texts.empty()) {
        shaders::ShaderHostService::Options hostOptions;
        hostOptions.helperPath = KEL_SHADER_HOST_HELPER;
        hostOptions.priority = options.hostPriority;
        hostOptions.rasteriserThreads = options.hostThreads;
        hostService = shaders::ShaderHostService::create(hostOptions);
        shaders::ShaderMediaSource::Options sourceOptions;
        sourceOptions.vetting = std::make_shared<UnvettedShaders>();
        sourceOptions.hosts = hostService;
        for (const char* text : texts) {
            auto source = shaders::ShaderMediaSource::create(sourceOptions);
            if (text)
                source->loadSource(text);
            else
                source->load(std::string(KEL_ISF_GENERATOR));
            shaderLayers.push_back(std::make_shared<WatchedShader>(source));
        }
    }
    RenderStateSnapshot withShader = snapshot;
    for (std::size_t i = 0; i < shaderLayers.size() && i + 1 < std::size(ids); ++i) {
        LayerRenderState layer = test::neutralLayer(std::shared_ptr<ShaderFrameSource>(shaderLayers[i]));
        if (scenario != 4)
            layer.blendMode = control::LayerBlendMode::multiply;
        withShader.layers[ids[i + 1]] = layer;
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
        if (hosts)
            hosts->recordStart = steadyNow();
        if (rateTap)
            rateTap->restart();
    });
    figures.rssStart = residentMiB();
    const double cpuStart = bench::processCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    // The hosts' memory, looked at every quarter second.
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(250), end - Clock::now()));
        if (!hostService || !hosts)
            continue;
        const bool lastLook = end - Clock::now() < std::chrono::milliseconds(500);
        if (lastLook)
            hosts->rssEnd.clear();
        double all = 0;
        for (const pid_t pid : hostService->hostProcessIds()) {
            const double rss = residentMiB(static_cast<int>(pid));
            if (rss <= 0)
                continue;
            all += rss;
            hosts->rssPeakOne = std::max(hosts->rssPeakOne, rss);
            if (lastLook)
                hosts->rssEnd.push_back(rss);
        }
        hosts->rssPeakAll = std::max(hosts->rssPeakAll, all);
    }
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
    std::vector<pid_t> running;
    if (hosts) {
        for (const auto& layer : shaderLayers)
            hosts->layers.push_back(layer->report());
        if (rateTap) {
            hosts->bands = rateTap->bands();
            hosts->tappedFrames = rateTap->frames();
        }
        if (hostService) {
            hosts->stops = hostService->stops();
            running = hostService->hostProcessIds();
        }
    }
    // Quit as the application does: the engine, then the sources and the
    // hosts, whatever their frames are doing.
    const auto quitStart = Clock::now();
    engine.reset();
    shaderLayers.clear();
    if (hostService)
        hostService->shutdown();
    hostService.reset();
    if (hosts) {
        hosts->quitSeconds = std::chrono::duration<double>(Clock::now() - quitStart).count();
        hosts->hostsLeftAfterQuit = static_cast<int>(
            std::count_if(running.begin(), running.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; }));
    }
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
            if (scenario != "S1" && scenario != "S2" && scenario != "S3" && scenario != "S4" && scenario != "S5" &&
                scenario != "S6" && scenario != "all")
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
        } else if (arg == "--host-nice" && i + 1 < argc) {
            const std::string level = argv[++i];
            options.hostPriority.fittingNice = level == "idle" ? shaders::ShaderHostPriorityPolicy::kIdleClass
                                                              : std::clamp(std::atoi(level.c_str()), 0, 19);
        } else if (arg == "--host-dear-nice" && i + 1 < argc) {
            const std::string level = argv[++i];
            options.hostPriority.dearIdle = level == "idle";
            if (!options.hostPriority.dearIdle)
                options.hostPriority.dearNice = std::clamp(std::atoi(level.c_str()), 0, 19);
        } else if (arg == "--host-group") {
            options.hostPriority.ownGroup = true;
        } else if (arg == "--host-threads" && i + 1 < argc) {
            options.hostThreads = std::clamp(std::atoi(argv[++i]), 0, 64);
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
        std::vector<const char*> shaders = {};
        bool shaderRates = false;  // S5
        bool busyMachine = false;
    };
    const std::vector<bench::S5Run> s5 = bench::s5Runs();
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
        for (const S4Run& run : kS4Runs)
            runs.push_back({named(run.name, options.holdFullTier), 4, options.holdFullTier, run.shaders});
    }
    if (scenario == "S5") {
        for (const bench::S5Run& run : s5) {
            std::vector<const char*> texts;
            for (const std::string& text : run.shaders)
                texts.push_back(text.c_str());
            runs.push_back({named(run.name.c_str(), options.holdFullTier), 4, options.holdFullTier, texts, true,
                            run.busyMachine});
        }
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
        std::printf("renderer: %s  cores: %d  LP_NUM_THREADS %s  load %.1f %.1f %.1f  canvas %dx%d  "
                    "S1/S2 surface %dx%d offscreen  tap on  %.0f s%s\n",
                    renderer.c_str(), kel::usableCores(), threads ? threads : "unset", load[0],
                    load[1], load[2], kWidth, kHeight, kWidth, kHeight, options.seconds,
                    options.finishEachStage ? "  GL finished after each stage (S1/S2)" : "");
    };
    int status = 0;
    if (scenario == "S6") {
        std::string failure;
        // The renderer's name is known once a run has made its context: it
        // closes the figures.
        std::printf("S6 pictures over a moving 1280x720 video, canvas %dx%d, one offscreen output, tap on, cores %d\n",
                    kWidth, kHeight, kel::usableCores());
        std::fflush(stdout);
        if (!bench::runPictureScenario(
                {.folder = folder, .baselineSeconds = options.seconds, .showLimitSeconds = 120}, renderer, failure)) {
            std::fprintf(stderr, "bench-engine: no OpenGL context: %s\n", failure.c_str());
            status = 1;
        } else {
            double load[3] = {0, 0, 0};
            if (::getloadavg(load, 3) != 3)
                load[0] = load[1] = load[2] = 0;
            std::printf("renderer: %s  load %.1f %.1f %.1f\n", renderer.c_str(), load[0], load[1], load[2]);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return status;
    }
    std::optional<double> s4BaseLongestMs;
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
        HostFigures hosts;
        std::unique_ptr<test::BusyMachine> busy;
        if (run.busyMachine)
            busy = std::make_unique<test::BusyMachine>(
                std::chrono::seconds(static_cast<int>(options.seconds) + 5));  // the warm-up and the start too
        const auto rateTap =
            run.shaderRates ? std::make_shared<bench::ShaderRateTap>(static_cast<int>(run.shaders.size())) : nullptr;
        const Figures figures =
            runScenario(runOptions, run.scenario, folder, renderer, noGl, run.shaders, &hosts, rateTap);
        busy.reset();
        if (noGl) {
            status = 1;
            break;
        }
        header();
        printFigures(run.name.c_str(), figures);
        if (run.shaderRates) {
            printShaderRates(figures, hosts);
        } else if (run.scenario == 4) {
            printHostFigures(figures, hosts, s4BaseLongestMs);
            if (run.shaders.empty())
                s4BaseLongestMs = longestTickMs(figures);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
