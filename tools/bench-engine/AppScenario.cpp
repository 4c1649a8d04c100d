/*
 * Runs the whole server core for a timed window on four layers (two generated H.264 clips, the
 * shader generator and a feed pushed through the test runtime) and returns frame, pass, upload,
 * CPU, memory and per-tick figures. runAppScenario checks for the runtime, writes the clips,
 * registers one fake source, builds the core on in-memory defaults, loads the assets and channel
 * values, then starts the feed, the output window and the sampler. Three threads run together:
 * FeedThread pushes frames into the runtime, TickSampler polls the engine on its queue, and the
 * main thread pumps Qt events through spin. Counters are read on the engine queue before and after
 * the window, and teardown runs in reverse order of setup.
 */
#include "AppScenario.h"

#include "BenchSupport.h"
#include "FakeRuntime.h"

#include "app/core/ServerCore.h"
#include "control/AppState.h"
#include "platform/AppPaths.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/gfx/GlContext.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/RenderEngine.h"
#include "rendering/model/MediaAsset.h"
#include "rendering/ui/MetalOutputSurfaceWindow.h"
#include "support/core/LoopbackCore.h"
#include "support/video/VideoFixtureWriter.h"

#include <QCoreApplication>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kel::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace kel::rendering;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::uint32_t kFourCCBgra = 0x41524742;  // 'B' 'G' 'R' 'A'
// The same name is registered as the runtime's only source and used for the layer 4 asset, so that
// asset resolves to the frames FeedThread pushes.
const char* const kFeedName = "BENCH (Feed)";

// One second of 1080p H.264 that loops: a bright bar sweeping over a grey
// ramp, at a different speed and height for each seed.
std::filesystem::path writeClip(const std::filesystem::path& folder, int seed)
{
    constexpr int kFrames = 30;
    std::vector<test::YuvImage> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        test::YuvImage frame(kWidth, kHeight);
        for (int band = 0; band < 16; ++band) {
            // Sixteen vertical bands of rising luma: band 0 of seed 0 is 24, band 15 of seed 1 is
            // 24 + 180 + 5 = 209.
            const auto luma = static_cast<std::uint8_t>(24 + band * 12 + seed * 5);
            frame.fillRect(band * kWidth / 16, 0, (band + 1) * kWidth / 16, kHeight, luma, 128, 128);
        }
        // The bar moves (seed + 1) × 64 px per frame, so over the 30 frames seed 0 sweeps the
        // canvas once and seed 1 twice, and the clip loops without a jump; & ~1 keeps x even.
        const int x = (i * (seed + 1) * kWidth / kFrames) % kWidth & ~1;
        // The bar is 160 px wide, clipped at the right edge; seed 0 covers rows 0 to 880, seed 1
        // rows 200 to 980.
        frame.fillRect(x, seed * 200, std::min(x + 160, kWidth), kHeight - 200 + seed * 100, 235,
                       static_cast<std::uint8_t>(90 + seed * 60), 160);
        frames.push_back(std::move(frame));
    }
    const auto path = folder / ("clip-" + std::to_string(seed) + ".mp4");
    test::VideoFixtureWriter::H264Options options;
    options.qp = 20;
    options.gop = 30;
    test::VideoFixtureWriter::writeH264(path, frames, options);
    return path;
}

// Pushes a 1080p BGRA frame of a new shade into the test runtime's source
// 30 times a second, as a camera on the network would send them.
class FeedThread {
public:
    // Members are initialised in declaration order, so m_push and m_stop are set before m_thread
    // starts run on this object.
    explicit FeedThread(const test::FakeRuntime& runtime)
        : m_push(runtime.fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video"))
        , m_thread([this] { run(); })
    {
    }
    ~FeedThread()
    {
        // run checks m_stop once per period, so the join can wait up to about 33 ms.
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        auto next = Clock::now();
        // The shade wraps modulo 256 in steps of 3, so every frame differs from the one before.
        for (std::uint8_t shade = 0; !m_stop; shade = static_cast<std::uint8_t>(shade + 3)) {
            const FakeVideoSpec spec{kFourCCBgra, kWidth, kHeight, 0, 0, 0, shade, static_cast<std::uint8_t>(255 - shade), 0};
            m_push(kFeedName, &spec);
            // Sleeping until a fixed schedule keeps the rate at about 30 Hz however long the push
            // takes.
            next += std::chrono::microseconds(33'333);
            std::this_thread::sleep_until(next);
        }
    }

    decltype(&fake_ndi_push_video) m_push;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads the engine's figures after every tick it can catch, on a thread of
// its own: the core delivers performance updates to the main thread, where
// the engine's statistics may not be read.
class TickSampler {
public:
    // As in FeedThread, the engine and recorder references are bound before the thread starts.
    TickSampler(RenderEngine& engine, Recorder& recorder)
        : m_engine(engine)
        , m_recorder(recorder)
        , m_thread([this] { run(); })
    {
    }
    ~TickSampler()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        std::uint64_t seen = 0;
        while (!m_stop) {
            // Reads inside the engine queue; a poll that sees no new tick, or no tick time yet,
            // records nothing, and ticks falling between 4 ms polls are skipped.
            m_engine.queue().sync([&] {
                const auto s = m_engine.statistics();
                if (s.ticks == seen || !s.lastTickTime)
                    return;
                seen = s.ticks;
                m_recorder.add({s.ticks, *s.lastTickTime, s.lastComposeMs, s.lastPresentMs, s.lastFrameTier,
                                s.lastStages});
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }

    RenderEngine& m_engine;
    Recorder& m_recorder;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Pumps Qt events in slices of at most 5 ms until the deadline, so the main executor, timer,
// window and performance callbacks all run while the benchmark waits.
void spin(double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

std::optional<Figures> runAppScenario(const AppScenarioOptions& options, std::string& renderer, std::string& failure)
{
    // Without the test runtime no source or output can be faked, so the run fails before writing
    // anything.
    const auto ndiPath = test::bundleRuntimePath("libndi.so");
    if (!std::filesystem::exists(ndiPath)) {
        failure = "no test runtime at " + ndiPath + " (run the bench-engine of build/bench/engine/bin)";
        return std::nullopt;
    }
    std::vector<std::filesystem::path> clips;
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are not the benchmark's
    try {
        // The fixture writer reports failure by throwing; it is turned into the failure text.
        clips = {writeClip(options.folder, 0), writeClip(options.folder, 1)};
    } catch (const std::exception& error) {
        failure = std::string("cannot write the video clips: ") + error.what();
        return std::nullopt;
    }
    test::FakeRuntime ndi(ndiPath);
    // Clears the runtime's state, then registers exactly one source.
    ndi.fn<decltype(fake_ndi_reset)>("fake_ndi_reset")();
    const char* names[] = {kFeedName};
    const char* urls[] = {"127.0.0.1:5961"};
    ndi.fn<decltype(fake_ndi_set_sources)>("fake_ndi_set_sources")(names, urls, 1);

    auto defaults = std::make_unique<MemoryUserDefaults>();
    defaults->set("alternateZeroMode", true);  // zeros are neutral: only the channels set below matter
    defaults->set("canvasWidth", std::int64_t{kWidth});
    defaults->set("canvasHeight", std::int64_t{kHeight});
    defaults->set("ndiOutputEnabled", true);
    const auto data = options.folder / "data";
    auto coreOptions = test::loopbackCoreOptions(
        AppPaths::fromVariables(
            {{"HOME", data.string()}, {"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", data.string()}}),
        std::move(defaults), std::make_shared<QtMainExecutor>(), std::make_shared<QtMainTimer>());
    // The render timer drives the engine's ticks on its own; options.holdFullTier holds the scale
    // tier at full.
    coreOptions.startRenderTimer = true;
    if (options.holdFullTier)
        coreOptions.heldScaleTier = RenderScaleTier::full;
    app::ServerCore core(std::move(coreOptions));
    auto engine = core.renderEngine();
    // A core without a device has no OpenGL context, so nothing could be timed.
    if (!engine->metalDevice()) {
        failure = "no OpenGL context";
        return std::nullopt;
    }
    renderer = engine->metalDevice()->rendererName();

    auto& state = *core.appState();
    // Slots 1 to 4 match the slot channel values applied below.
    state.libraryStore().setAsset(MediaAsset::video(clips[0]), std::nullopt, 1);
    state.libraryStore().setAsset(MediaAsset::video(clips[1]), std::nullopt, 2);
    state.libraryStore().setAsset(MediaAsset::shader(KEL_ISF_GENERATOR), std::nullopt, 3);
    state.libraryStore().setAsset(MediaAsset::ndi(kFeedName), std::nullopt, 4);
    // Master and layer intensities, each layer on its own slot; the upper
    // three at 60 % so every layer shows.
    state.applyRemoteUpdates({{{0, 1}, 255},
                              {{1, 1}, 255},
                              {{1, 5}, 1},
                              {{2, 1}, 153},
                              {{2, 5}, 2},
                              {{3, 1}, 153},
                              {{3, 5}, 3},
                              {{4, 1}, 153},
                              {{4, 5}, 4}});

    // The feed starts before the surface is attached, so the receiver has frames to connect to
    // during the warm-up spin.
    auto feed = std::make_unique<FeedThread>(ndi);
    auto window = std::make_unique<MetalOutputSurfaceWindow>(core.mainOutputSurface(), engine->metalDevice(),
                                                             core.mainExecutor());
    window->resize(kWidth, kHeight);
    window->show();
    // Attached only after the window is shown at canvas size.
    engine->attachOutputSurface(core.mainOutputSurface());

    Recorder recorder;
    // Smoothed performance updates arrive on the main thread while spin pumps events.
    engine->setOnPerformanceUpdate(
        [&recorder](const RenderPerformanceSnapshot& performance) { recorder.setSmoothed(performance); });
    auto sampler = std::make_unique<TickSampler>(*engine, recorder);
    spin(4.0);  // clips opened, shader compiled, receiver connected, window mapped

    RenderEngine::Statistics before;
    // The counters are read and recording starts in the same queue task, so the per-tick samples
    // cover the same window as the counter deltas.
    engine->queue().sync([&] {
        before = engine->statistics();
        recorder.setRecording(true);
    });
    Figures figures;
    figures.rssStart = residentMiB();
    const double cpuStart = processCpuSeconds();
    const auto start = Clock::now();
    spin(options.seconds);
    RenderEngine::Statistics after;
    engine->queue().sync([&] {
        after = engine->statistics();
        recorder.setRecording(false);
    });
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpuSeconds = processCpuSeconds() - cpuStart;
    // getloadavg returns the number of samples it filled; anything but 1 reports a load of 0.
    if (::getloadavg(&figures.loadAverage, 1) != 1)
        figures.loadAverage = 0;
    figures.rssEnd = residentMiB();
    figures.frames = after.framesDelivered - before.framesDelivered;
    figures.tapSubmitted = after.tapFramesSubmitted - before.tapFramesSubmitted;
    figures.tapSkipped = after.tapFramesSkipped - before.tapFramesSkipped;
    figures.compositions = after.compositions - before.compositions;
    figures.passes = after.glPasses - before.glPasses;
    figures.uploads = after.uploads - before.uploads;
    figures.samples = recorder.samples();
    figures.smoothed = recorder.smoothed();

    // Read while the output is still running; it decides success only after teardown.
    const std::int64_t sent = ndi.ndiCount("frames_sent");
    // The sampler stops before the callback is cleared and the surface detached, since it reads
    // the engine; the feed stops before the runtime goes out of scope.
    sampler.reset();
    engine->setOnPerformanceUpdate(nullptr);
    feed.reset();
    engine->detachOutputSurface(core.mainOutputSurface());
    window.reset();
    core.shutdown();
    // Every figure is discarded when the stream output sent no frame, since the timings would not
    // include the output path.
    if (sent <= 0) {
        failure = "the stream output sent no frame through the test runtime";
        return std::nullopt;
    }
    return figures;
}

}  // namespace kel::bench
