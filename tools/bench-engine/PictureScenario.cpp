/*
 * Runs the S6 picture benchmark: each run builds a fresh render engine on a surfaceless context,
 * plays a synthetic 1280 × 720 video on layer 1 into a 1920 × 1080 offscreen output with a
 * recording tap, then selects PNG pictures on further layers and measures frame delivery.
 * WatchedComposer wraps the real compositor and publishes through a shared atomic whether the last
 * canvas with pictures still lacks one; runOne polls that flag to time when the pictures show.
 * GapWatch polls the engine's delivered-frame count from its own thread and must be stopped before
 * its figures are read. runPictureScenario runs the list in order and prints one line each, the
 * first run's longest gap serving as the baseline.
 */
#include "PictureScenario.h"

#include "SurfacelessContextFactory.h"
#include "SyntheticVideoSource.h"

#include "platform/MainExecutor.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/GlContext.h"
#include "platform/gfx/Renderer.h"
#include "rendering/LayerCanvasComposer.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>
#include <variant>
#include <vector>

namespace kel::bench {

namespace {

using namespace rendering;
using PictureClock = std::chrono::steady_clock;

constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;

// Runs posted work at once on the posting thread.
class PictureInlineExecutor final : public MainExecutor {
public:
    void post(std::function<void()> work) override { work(); }
};

// The real compositor, warming new canvases up as the application's does,
// telling the benchmark whether the last canvas still lacks a picture.
class WatchedComposer final : public CanvasComposer {
public:
    WatchedComposer(gfx::Renderer& renderer, const MediaClock& clock, WorkerPool& decoding,
                    std::atomic<bool>& pending)
        : m_inner(renderer, clock, decoding, &images::ImageFileDecoder::decode,
                  CanvasWarmer::create(renderer.context()))
        , m_pending(pending)
    {
    }
    // Only a snapshot holding an image-file layer updates the flag, so canvases composed before
    // the selection cannot clear the true that runOne sets.
    gfx::Image compose(const RenderStateSnapshot& snapshot, double width, double height, double time) override
    {
        gfx::Image canvas = m_inner.compose(snapshot, width, height, time);
        const bool selected = std::any_of(snapshot.layers.begin(), snapshot.layers.end(), [](const auto& layer) {
            return std::holds_alternative<ImageFileSource>(layer.second.source);
        });
        if (selected)
            m_pending.store(m_inner.picturesPending());
        return canvas;
    }
    bool picturesPending() const override { return m_inner.picturesPending(); }

private:
    LayerCanvasComposer m_inner;
    std::atomic<bool>& m_pending;
};

// The longest time without a new delivered frame and the gaps over 40 ms,
// watched every 2 ms on a thread of its own. Gaps that begin once the
// pictures are shown are also kept apart: a large texture costs every frame
// that draws it, which is not what loading it costs.
class GapWatch {
public:
    // The thread starts in the initialiser list; m_thread is declared last, so every member run
    // touches is initialised before it begins.
    explicit GapWatch(const RenderEngine& engine)
        : m_thread([this, &engine] { run(engine); })
    {
    }
    ~GapWatch() { stop(); }
    // The joinable check lets stop run twice, once explicitly and again from the destructor,
    // without a second join.
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // From now on, gaps count as "once shown" too.
    void markShown() { m_shownAt.store(PictureClock::now().time_since_epoch().count()); }
    // These plain fields are written by the watch thread; only the join in stop orders those
    // writes before a reader, so read them after stop.
    double longestMs() const { return m_longestMs; }
    double longestShownMs() const { return m_longestShownMs; }
    int over40() const { return m_over40; }
    std::uint64_t frames() const { return m_frames; }
    std::uint64_t framesShown() const { return m_framesShown; }

private:
    void run(const RenderEngine& engine)
    {
        // The count at construction is the base, so frames() counts only frames delivered while
        // watched.
        std::uint64_t seen = engine.framesDelivered();
        const std::uint64_t first = seen;
        auto last = PictureClock::now();
        // A gap runs from the last seen delivery to this one: deliveries seen at 0 and 45 ms give
        // a 45 ms gap, which also counts as over 40.
        auto close = [&](PictureClock::time_point now) {
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            m_longestMs = std::max(m_longestMs, gap);
            if (gap > 40)
                ++m_over40;
            const auto shownAt = m_shownAt.load();
            // A gap counts as shown only if it began at or after markShown; kNotShown, the clock's
            // largest value, keeps every gap out until then.
            if (shownAt != kNotShown && last.time_since_epoch().count() >= shownAt) {
                m_longestShownMs = std::max(m_longestShownMs, gap);
                ++m_framesShown;
            }
        };
        while (!m_stopping) {
            // Polling every 2 ms means each gap is measured to within a poll plus sleep jitter.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::uint64_t now = engine.framesDelivered();
            // Several frames delivered between two polls close a single gap.
            if (now == seen)
                continue;
            const auto time = PictureClock::now();
            close(time);
            last = time;
            seen = now;
        }
        // A stall still going on counts up to the end.
        const auto end = PictureClock::now();
        // The stall still running at stop counts toward the longest gap but not toward over40 or
        // the shown figures.
        m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(end - last).count());
        m_frames = seen - first;
    }

    static constexpr PictureClock::rep kNotShown = std::numeric_limits<PictureClock::rep>::max();
    std::atomic<bool> m_stopping{false};
    std::atomic<PictureClock::rep> m_shownAt{kNotShown};
    double m_longestMs = 0;
    double m_longestShownMs = 0;
    std::uint64_t m_framesShown = 0;
    int m_over40 = 0;
    std::uint64_t m_frames = 0;
    std::thread m_thread;
};

struct PictureRun {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // on layers 2, 3, …
};

// A picture with a pattern that compresses at about the rate of a photograph
// of a stage at the fastest zlib level: a gradient, a grid and noise.
std::filesystem::path writePicture(const std::filesystem::path& folder, int width, int height)
{
    // The file is named by its size and reused if present, so the three 3840 × 2160 layers of one
    // run and the later runs of that size share one file.
    const auto path = folder / ("picture-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (std::filesystem::exists(path))
        return path;
    QImage image(width, height, QImage::Format_RGBA8888);
    // A fixed seed makes every picture of a size the same from run to run.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Grid lines four pixels wide every 256 pixels in both directions.
            const bool grid = (x % 256) < 4 || (y % 256) < 4;
            // Bytes in RGBA order: red rises with x, green with y; x 960 of 1920 gives red 127.
            // Blue is 96 plus the top four noise bits, 96 to 111.
            row[4 * x + 0] = static_cast<std::uint8_t>(grid ? 255 : (x * 255) / width);
            row[4 * x + 1] = static_cast<std::uint8_t>(grid ? 255 : (y * 255) / height);
            row[4 * x + 2] = static_cast<std::uint8_t>(96 + (noise >> 28));
            row[4 * x + 3] = 255;
        }
    }
    // Quality 90: zlib's fastest levels, so writing 512 MiB takes seconds.
    image.save(QString::fromStdString(path.string()), "PNG", 90);
    return path;
}

struct PictureFigures {
    double longestMs = 0;
    int over40 = 0;
    std::uint64_t frames = 0;
    double seconds = 0;
    std::optional<double> shownAfter;  // seconds from the selection
    double longestShownMs = 0;         // gaps that began once shown
    double shownFps = 0;
};

// Returns nullopt when no device could be made, with `failure` filled by the context factory;
// otherwise the figures of one watched run.
std::optional<PictureFigures> runOne(const PictureScenarioOptions& options,
                                     const std::vector<std::filesystem::path>& pictures, std::string& renderer,
                                     std::string& failure)
{
    // Shared by reference with WatchedComposer, as is the decoding pool; both must outlive the
    // engine, which is why the engine is reset before they go.
    std::atomic<bool> pending{false};
    WorkerPool decoding("bench.pictures", RenderEngine::kPictureDecodingThreads);
    RenderEngine::Dependencies deps;
    deps.contextFactory = surfacelessContextFactory(failure);
    deps.composerFactory = [&](gfx::Renderer& glRenderer, const MediaClock& clock) -> std::unique_ptr<CanvasComposer> {
        return std::make_unique<WatchedComposer>(glRenderer, clock, decoding, pending);
    };
    deps.mainExecutor = std::make_shared<PictureInlineExecutor>();
    auto engine = std::make_unique<RenderEngine>(std::move(deps));
    if (!engine->metalDevice())
        return std::nullopt;
    renderer = engine->metalDevice()->rendererName();

    auto surface = std::make_shared<MetalOutputSurface>();
    surface->attach(std::make_shared<OffscreenSurfaceTarget>(DrawableSize{kCanvasWidth, kCanvasHeight}));
    auto tap = std::make_shared<test::RecordingFrameTap>(0, std::chrono::milliseconds(33));
    auto video = std::make_shared<SyntheticVideoSource>(1280, 720, 0);

    RenderStateSnapshot snapshot;
    snapshot.master = test::neutralMaster();
    snapshot.layers[control::LayerID::l1] = test::neutralLayer(std::shared_ptr<VideoFrameSource>(video));
    snapshot.hasDynamicVideo = true;
    engine->setLogicalCanvasSize(kCanvasWidth, kCanvasHeight);
    engine->attachOutputSurface(surface);
    RenderEngine* raw = engine.get();
    // The tap is set from the engine's own queue.
    engine->queue().post([raw, tap] { raw->setFrameTap(tap); });
    engine->stateStore()->store(snapshot);
    engine->start();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up

    PictureFigures figures;
    const auto start = PictureClock::now();
    // Watching starts one second before the selection, so the gaps around it are seen from the
    // start.
    GapWatch watch(*engine);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const control::LayerID layers[] = {control::LayerID::l2, control::LayerID::l3, control::LayerID::l4};
    RenderStateSnapshot withPictures = snapshot;
    // At most three pictures go on, on layers 2 to 4; any more are dropped.
    for (std::size_t i = 0; i < pictures.size() && i < std::size(layers); ++i)
        withPictures.layers[layers[i]] = test::neutralLayer(ImageFileSource{pictures[i]});
    const auto selected = PictureClock::now();
    if (!pictures.empty()) {
        // Set before the store: a canvas composed right after it may clear the flag, and setting
        // it afterwards could overwrite that false.
        pending = true;  // until a canvas with the pictures selected lacks none
        engine->stateStore()->store(withPictures);
        const auto limit = selected + std::chrono::duration_cast<PictureClock::duration>(
                                          std::chrono::duration<double>(options.showLimitSeconds));
        // Polled every 5 ms until the composer reports nothing lacking or showLimitSeconds pass,
        // 120 s by default.
        while (pending.load() && PictureClock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // At the limit shownAfter stays empty and markShown is not called, so the shown figures
        // stay zero and the line reports not shown.
        if (!pending.load()) {
            watch.markShown();
            figures.shownAfter = std::chrono::duration<double>(PictureClock::now() - selected).count();
        }
    }
    // The baseline watches 1 + max(0, baselineSeconds − 1) seconds: 20 gives 20 s. A picture run
    // watches one more second after showing.
    if (pictures.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, options.baselineSeconds - 1)));
    else
        std::this_thread::sleep_for(std::chrono::seconds(1));
    // Stopped before any figure is read; the join is what makes them visible here.
    watch.stop();
    figures.longestMs = watch.longestMs();
    figures.over40 = watch.over40();
    figures.frames = watch.frames();
    figures.seconds = std::chrono::duration<double>(PictureClock::now() - start).count();
    figures.longestShownMs = watch.longestShownMs();
    // Frames in gaps begun after showing over the time after showing: seconds 4.6, shownAfter 2.5
    // and the one-second lead give 1.1 s. The floor of 1 ms keeps the divisor positive.
    if (figures.shownAfter)
        figures.shownFps = static_cast<double>(watch.framesShown()) /
                           std::max(1e-3, figures.seconds - 1 - *figures.shownAfter);
    // The engine goes first: its composer holds references to the decoding pool and to `pending`.
    engine.reset();
    decoding.shutdown();
    return figures;
}

}  // namespace

bool runPictureScenario(const PictureScenarioOptions& options, std::string& renderer, std::string& failure)
{
    const std::vector<PictureRun> runs = {
        {"no picture", {}},
        {"1920x1080", {{1920, 1080}}},
        {"3840x2160", {{3840, 2160}}},
        {"8192x4096", {{8192, 4096}}},
        {"16384x8192", {{16384, 8192}}},
        {"three 3840x2160", {{3840, 2160}, {3840, 2160}, {3840, 2160}}},
        // Layer 1 holds the video, so "all at once" is the three largest.
        {"3840+8192+16384", {{3840, 2160}, {8192, 4096}, {16384, 8192}}},
    };
    // Empty until the first run, whose longest gap every later line is read against.
    std::optional<double> baseMs;
    for (const PictureRun& run : runs) {
        std::vector<std::filesystem::path> pictures;
        for (const auto& [width, height] : run.sizes)
            pictures.push_back(writePicture(options.folder, width, height));
        const auto figures = runOne(options, pictures, renderer, failure);
        // A failed run ends the whole scenario; the lines of earlier runs are already printed.
        if (!figures)
            return false;
        std::printf("S6 %-16s longest gap ms %6.1f", run.name, figures->longestMs);
        if (baseMs)
            std::printf(" (no picture %.1f, %+.1f)", *baseMs, figures->longestMs - *baseMs);
        // Ticks over 40 ms also as a rate, with the seconds floored at 1 ms.
        std::printf("  ticks over 40 ms %d (%.1f/s)  frames %llu in %.1f s", figures->over40,
                    figures->over40 / std::max(figures->seconds, 1e-3),
                    static_cast<unsigned long long>(figures->frames), figures->seconds);
        if (!run.sizes.empty()) {
            if (figures->shownAfter)
                std::printf("  shown after %.2f s, then longest gap %.1f ms, %.0f fps", *figures->shownAfter,
                            figures->longestShownMs, figures->shownFps);
            else
                std::printf("  not shown within %.0f s", options.showLimitSeconds);
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!baseMs)
            baseMs = figures->longestMs;
    }
    return true;
}

}  // namespace kel::bench
