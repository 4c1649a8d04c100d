// bench-streams: what streaming the canvas costs.
//
//   send  the real stream tap with both outputs on over the test runtimes in
//         bench mode (their send only stamps the time): submitFrame itself and
//         submit -> NDI / OMT send call, against a plain copy of one 1080p frame.
//   live  the real render engine at 30 Hz (still scene, 1920 x 1080) feeding
//         the real stream output controller: baseline (a tap that keeps
//         nothing), fast (sends return at once) and slow (every NDI send takes
//         50 ms), with a receiver on each loopback source.
//
//   bench-streams [--part send|live|all] [--seconds N]
//
// Runs from its own bundle layout (bin/ beside lib/kelvarin/ with the test
// runtimes), never from build*/bin.

#include "BenchSupport.h"
#include "SurfacelessContextFactory.h"
#include "FakeRuntime.h"
#include "preferences/AppPreferences.h"
#include "platform/MainExecutor.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/PixelBufferPool.h"
#include "platform/gfx/GlContext.h"
#include "rendering/RenderEngine.h"
#include "streams/CanvasStreamTap.h"
#include "streams/FrameTapHost.h"
#include "streams/NDIReceiver.h"
#include "streams/OMTReceiver.h"
#include "streams/StreamOutputController.h"
#include "support/RecordingFrameTap.h"
#include "support/rendering/RenderScenes.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using bench::residentMiB;
using bench::writeStills;

// One 1080p frame; the copy reference, the pool and the live canvas all use these sizes.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Samples per timed send series, and also the number of back-to-back frames.
constexpr int kFrames = 200;

// Steady-clock nanoseconds since its epoch; the send timing subtracts these values from the
// per-frame stamps the test runtimes return.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Loads the test NDI and OMT runtimes from the bundle layout; each entry point is looked up by
// name and called through the type of its declaration.
struct Runtimes {
    test::FakeRuntime ndi{test::bundleRuntimePath("libndi.so")};
    test::FakeRuntime omt{test::bundleRuntimePath("libomt.so")};

    // Called before any sender or engine is made, so each part and each live scenario starts from
    // the runtimes' reset state.
    void reset()
    {
        ndi.fn<decltype(fake_ndi_reset)>("fake_ndi_reset")();
        omt.fn<decltype(fake_omt_reset)>("fake_omt_reset")();
    }
};

// ---- send ----

double copyMedianMs()
{
    // 1920 × 1080 × 4 = 8,294,400 bytes, a multiple of 64 as aligned_alloc requires for that
    // alignment.
    const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
    auto* from = static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes));
    auto* to = static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes));
    std::memset(from, 0x5a, bytes);
    std::memset(to, 0, bytes);
    std::vector<double> samples;
    for (int i = 0; i < kFrames; ++i) {
        // One source byte changes per run, before the clock starts, so each copy carries different
        // contents.
        from[i] = std::uint8_t(i);
        const auto start = Clock::now();
        std::memcpy(to, from, bytes);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // The volatile read uses the copied memory after the loop so the copies have an observable
    // result.
    volatile std::uint8_t sink = to[kFrames / 2];
    (void)sink;
    std::free(from);
    std::free(to);
    // This median of 200 copies is what every send ratio divides by.
    return percentile(samples, 0.5);
}

// Returns null when the pool has no free buffer. The first byte carries the index so successive
// frames differ, and publish turns the buffer into the shared read-only frame submitFrame takes.
std::shared_ptr<const PixelBuffer> pooledFrame(PixelBufferPool& pool, int index)
{
    auto buffer = pool.acquire();
    if (!buffer)
        return nullptr;
    buffer->row(0)[0] = std::uint8_t(index);
    return std::move(*buffer).publish();
}

int runSend()
{
    Runtimes runtimes;
    runtimes.reset();
    auto tap = streams::CanvasStreamTap::create();
    std::optional<std::string> ndiFailure, omtFailure;
    tap->setNDIEnabled(true, [&](std::optional<std::string> text) { ndiFailure = std::move(text); });
    tap->setOMTEnabled(true, [&](std::optional<std::string> text) { omtFailure = std::move(text); });
    tap->flush();
    // The senders are only checked after flush; any failure text, or a tap that refuses frames,
    // ends the part with status 1.
    if (ndiFailure || omtFailure || !tap->isAcceptingFrames()) {
        std::fprintf(stderr, "bench-streams: the test runtimes did not make senders: %s %s\n",
                     ndiFailure.value_or("").c_str(), omtFailure.value_or("").c_str());
        return 1;
    }
    // Bench mode is switched on only once the senders exist; per the header, the fake sends then
    // only stamp the time for each frame index.
    runtimes.ndi.fn<decltype(fake_ndi_set_bench)>("fake_ndi_set_bench")(1);
    runtimes.omt.fn<decltype(fake_omt_set_bench)>("fake_omt_set_bench")(1);
    auto ndiStamp = runtimes.ndi.fn<decltype(fake_ndi_bench_stamp)>("fake_ndi_bench_stamp");
    auto omtStamp = runtimes.omt.fn<decltype(fake_omt_bench_stamp)>("fake_omt_bench_stamp");

    const double copy = copyMedianMs();
    std::printf("send  copy 1080p BGRA  p50 %.3f ms\n", copy);

    // Only four buffers, so the back-to-back loop below can find the pool empty.
    PixelBufferPool pool(PixelFormat::bgra8, kWidth, kHeight, 4);
    std::vector<double> submit, toNdi, toOmt;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = pooledFrame(pool, i);
        const std::int64_t start = nowNs();
        tap->submitFrame(std::move(frame), 30, 1);
        const std::int64_t submitted = nowNs();
        // The next frame only once the runtimes have seen both calls.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // A negative stamp means the frame has not reached that runtime yet. The loop yields for
        // up to 10 s, and a timeout fails the part.
        while (omtStamp(i) < 0 && Clock::now() < deadline)
            std::this_thread::yield();
        if (omtStamp(i) < 0) {
            std::fprintf(stderr, "bench-streams: frame %d never reached the OMT runtime\n", i);
            return 1;
        }
        // Nanoseconds to milliseconds: submit covers the call alone, the other two run from just
        // before the call to each runtime's stamp.
        submit.push_back(double(submitted - start) / 1e6);
        // Only the OMT stamp is awaited; the NDI stamp for the same index is read as it stands at
        // that moment.
        toNdi.push_back(double(ndiStamp(i) - start) / 1e6);
        toOmt.push_back(double(omtStamp(i) - start) / 1e6);
    }
    tap->flush();
    std::printf("send  submitFrame      p50 %.4f ms (%.4f x copy)  p99 %.4f ms\n", percentile(submit, 0.5),
                percentile(submit, 0.5) / copy, percentile(submit, 0.99));
    std::printf("send  submit->ndi      p50 %.3f ms (%.3f x copy)  p95 %.3f  p99 %.3f ms (%.3f x copy)\n",
                percentile(toNdi, 0.5), percentile(toNdi, 0.5) / copy, percentile(toNdi, 0.95),
                percentile(toNdi, 0.99), percentile(toNdi, 0.99) / copy);
    std::printf("send  submit->omt      p50 %.3f ms (%.3f x copy)  p95 %.3f  p99 %.3f ms (%.3f x copy)\n",
                percentile(toOmt, 0.5), percentile(toOmt, 0.5) / copy, percentile(toOmt, 0.95),
                percentile(toOmt, 0.99), percentile(toOmt, 0.99) / copy);

    // The statistics are cumulative, so the back-to-back figures are after-minus-before deltas.
    const auto before = tap->statistics();
    int skipped = 0;
    // No waiting here: frames go in as fast as the pool yields buffers, and each empty acquire is
    // counted as skipped instead of submitted.
    for (int i = 0; i < kFrames; ++i) {
        auto frame = pooledFrame(pool, i);
        if (!frame) {
            ++skipped;
            continue;
        }
        tap->submitFrame(std::move(frame), 30, 1);
    }
    tap->flush();
    const auto after = tap->statistics();
    // framesReplacedUnsent is what the line prints as dropped.
    std::printf("send  back to back    submitted %llu  sent ndi %llu omt %llu  dropped %llu  pool empty %d  "
                "buffers out after flush %d\n",
                static_cast<unsigned long long>(after.framesSubmitted - before.framesSubmitted),
                static_cast<unsigned long long>(after.framesSentToNdi - before.framesSentToNdi),
                static_cast<unsigned long long>(after.framesSentToOmt - before.framesSentToOmt),
                static_cast<unsigned long long>(after.framesReplacedUnsent - before.framesReplacedUnsent), skipped,
                pool.buffersOut());
    std::fflush(stdout);
    tap->shutdown();
    // buffersOut is read again after shutdown, and any buffer still out makes the exit status 1.
    return pool.buffersOut() == 0 ? 0 : 1;
}

// ---- live ----

class InlineExecutor final : public MainExecutor {
public:
    // Runs posted work at once on whichever thread posts it, so nothing waits in a queue.
    void post(std::function<void()> work) override { work(); }
};

// Counts the distinct frames a receiver holds, sampled every millisecond.
class ReceiveCounter {
public:
    // The polling thread starts in the initializer list, but m_thread is declared last, so m_stop
    // and m_count are constructed before it runs. A frame counts when its buffer pointer differs
    // from the last one seen, so a frame held across polls counts once.
    explicit ReceiveCounter(std::function<std::shared_ptr<const PixelBuffer>()> latest)
        : m_thread([this, latest = std::move(latest)] {
            const PixelBuffer* last = nullptr;
            while (!m_stop) {
                auto frame = latest();
                if (frame && frame.get() != last) {
                    last = frame.get();
                    ++m_count;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    // Stops and joins the thread, so destruction waits for the current poll to finish.
    ~ReceiveCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    std::uint64_t count() const { return m_count; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_count{0};
    std::thread m_thread;
};

struct LiveFigures {
    double presentP50 = 0;
};

enum class Scenario { baseline, fast, slow };

// Runs one scenario for the given seconds after a 2 s warm-up, prints one line and fills
// figures.presentP50. A baselinePresent above zero adds the ratio to that line. Returns false only
// when there is no GL device or no receiver; exceptions pass to the caller.
bool runLive(Scenario scenario, double seconds, const std::vector<std::filesystem::path>& stills, LiveFigures& figures,
             double baselinePresent)
{
    using namespace kel::rendering;
    Runtimes runtimes;
    runtimes.reset();
    // Only the slow scenario delays NDI sends, by 50 ms each.
    if (scenario == Scenario::slow)
        runtimes.ndi.fn<decltype(fake_ndi_set_send_delay_ms)>("fake_ndi_set_send_delay_ms")(50);

    std::string failure;
    RenderEngine::Dependencies deps;
    // The factory writes its reason into failure, which is printed if the engine ends up without a
    // device.
    deps.contextFactory = bench::surfacelessContextFactory(failure);
    deps.mainExecutor = std::make_shared<InlineExecutor>();
    deps.heldScaleTier = RenderScaleTier::full;
    auto engine = std::make_shared<RenderEngine>(std::move(deps));
    if (!engine->metalDevice()) {
        std::fprintf(stderr, "bench-streams: live needs OpenGL: %s\n", failure.c_str());
        return false;
    }
    std::mutex presentMutex;
    std::vector<double> present;
    std::atomic<bool> recording{false};
    RenderEngine* raw = engine.get();
    // The callback captures the raw engine pointer, so it holds no ownership of the engine. It
    // keeps samples only while recording is set, and the mutex guards the vector against the read
    // after the run.
    engine->setOnPerformanceUpdate([&, raw](const RenderPerformanceSnapshot&) {
        if (!recording)
            return;
        std::lock_guard lock(presentMutex);
        present.push_back(raw->statistics().lastPresentMs);
    });

    RenderStateSnapshot snapshot;
    snapshot.master = test::neutralMaster();
    const control::LayerID ids[] = {control::LayerID::l1, control::LayerID::l2, control::LayerID::l3,
                                    control::LayerID::l4};
    // Four layers built from the first four stills, so writeStills must return at least four;
    // layer one is at intensity 1.0, the rest at 0.6.
    for (int i = 0; i < 4; ++i) {
        LayerRenderState layer = test::neutralLayer(ImageFileSource{stills[static_cast<std::size_t>(i)]});
        layer.intensity = i == 0 ? 1.0 : 0.6;
        snapshot.layers[ids[i]] = layer;
    }
    engine->setLogicalCanvasSize(kWidth, kHeight);
    engine->stateStore()->store(snapshot);

    auto executor = std::make_shared<ManualExecutor>();
    // Both outputs are enabled in the preferences except in the baseline.
    MemoryUserDefaults defaults({{"ndiOutputEnabled", scenario != Scenario::baseline},
                                 {"omtOutputEnabled", scenario != Scenario::baseline}});
    preferences::AppPreferences preferences(defaults);
    streams::RenderEngineFrameTapHost host(engine);
    std::shared_ptr<test::RecordingFrameTap> baselineTap;
    std::shared_ptr<streams::StreamOutputController> controller;
    std::shared_ptr<streams::NDIReceiver> ndiReceiver;
    std::shared_ptr<streams::OMTReceiver> omtReceiver;
    std::unique_ptr<ReceiveCounter> ndiCount, omtCount;
    if (scenario == Scenario::baseline) {
        // The baseline attaches a tap constructed with 0 in place of the controller, so the
        // engine's tap path runs without any stream output.
        baselineTap = std::make_shared<test::RecordingFrameTap>(0);
        host.attachFrameTap(baselineTap);
    } else {
        controller = streams::StreamOutputController::create(host, preferences, executor);
        // The tap is flushed and the manual executor drained, so work queued during setup has run
        // before the receivers are created.
        controller->tap()->flush();
        executor->drain();
        // Receivers join the loopback sources by these names; if either is missing, the run ends
        // with false.
        ndiReceiver = streams::NDIReceiver::create("FAKEHOST (Kelvarin Server)");
        omtReceiver = streams::OMTReceiver::create("fakehost (Kelvarin Server)");
        if (!ndiReceiver || !omtReceiver) {
            std::fprintf(stderr, "bench-streams: no receiver on the loopback sources\n");
            return false;
        }
        // Each counter captures its own copy of the receiver pointer.
        ndiCount = std::make_unique<ReceiveCounter>([r = ndiReceiver] { return r->latestPixelBuffer(); });
        omtCount = std::make_unique<ReceiveCounter>([r = omtReceiver] { return r->latestPixelBuffer(); });
    }
    engine->start();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up

    RenderEngine::Statistics before;
    // Engine statistics are read inside sync on the engine's queue, both before and after the
    // measured window.
    engine->queue().sync([&] { before = raw->statistics(); });
    // Without a controller the tap statistics are zero defaults, and the stream columns are not
    // printed.
    const auto tapBefore = controller ? controller->tap()->statistics() : streams::CanvasStreamTap::Statistics{};
    const std::uint64_t ndiReceivedBefore = ndiCount ? ndiCount->count() : 0;
    const std::uint64_t omtReceivedBefore = omtCount ? omtCount->count() : 0;
    const double rssStart = residentMiB();
    // Only present times reported between these two flag changes enter the median.
    recording = true;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recording = false;
    RenderEngine::Statistics after;
    engine->queue().sync([&] { after = raw->statistics(); });
    const auto tapAfter = controller ? controller->tap()->statistics() : streams::CanvasStreamTap::Statistics{};
    // elapsed is the time actually slept, which every rate divides by.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double rssEnd = residentMiB();
    const std::uint64_t ndiReceived = ndiCount ? ndiCount->count() - ndiReceivedBefore : 0;
    const std::uint64_t omtReceived = omtCount ? omtCount->count() - omtReceivedBefore : 0;
    // The counter threads stop here, after their counts have been read.
    ndiCount.reset();
    omtCount.reset();
    {
        std::lock_guard lock(presentMutex);
        figures.presentP50 = percentile(present, 0.5);
    }

    const char* name = scenario == Scenario::baseline ? "baseline" : scenario == Scenario::fast ? "fast" : "slow";
    // Per-second rate of a counter between two readings.
    auto rate = [&](std::uint64_t a, std::uint64_t b) { return double(b - a) / elapsed; };
    std::printf("live  %-8s tap submitted %.1f/s skipped %.1f/s", name,
                rate(before.tapFramesSubmitted, after.tapFramesSubmitted),
                rate(before.tapFramesSkipped, after.tapFramesSkipped));
    if (controller)
        std::printf("  sent ndi %.1f/s omt %.1f/s  dropped %.1f/s  received ndi %.1f/s omt %.1f/s",
                    rate(tapBefore.framesSentToNdi, tapAfter.framesSentToNdi),
                    rate(tapBefore.framesSentToOmt, tapAfter.framesSentToOmt),
                    rate(tapBefore.framesReplacedUnsent, tapAfter.framesReplacedUnsent), double(ndiReceived) / elapsed,
                    double(omtReceived) / elapsed);
    std::printf("  present p50 %.2f ms", figures.presentP50);
    // The ratio is printed only for fast and slow, and only when the baseline median was above
    // zero.
    if (scenario != Scenario::baseline && baselinePresent > 0)
        std::printf(" (%.2f x baseline)", figures.presentP50 / baselinePresent);
    std::printf("  RSS MiB start %.0f end %.0f\n", rssStart, rssEnd);
    std::fflush(stdout);

    // Teardown order: controller shutdown or tap detach first, then the receivers, then the
    // engine.
    if (controller)
        controller->shutdown();
    if (baselineTap)
        host.detachFrameTap(baselineTap);
    ndiReceiver.reset();
    omtReceiver.reset();
    engine.reset();
    return true;
}

int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, "bench-streams: %s\n", message);
    std::fprintf(stderr, "usage: bench-streams [--part send|live|all] [--seconds N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // By default both parts run, with 20 s per live scenario. --part send turns live off, and
    // --part live turns send off.
    bool send = true;
    bool live = true;
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value falls through to the unknown-argument branch.
        if (arg == "--part" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value == "send")
                live = false;
            else if (value == "live")
                send = false;
            else if (value != "all")
                return usage("--part takes send, live or all");
        } else if (arg == "--seconds" && i + 1 < argc) {
            const auto value = bench::secondsOption(argv[++i]);
            if (!value)
                return usage("--seconds takes a number of seconds from above 0 to 3600");
            seconds = *value;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    // An exception from either part prints its message and exits with 1.
    try {
        if (send && runSend() != 0)
            return 1;
        if (live) {
            // A folder named after the process id under the temp directory holds the stills; it is
            // removed once the live runs return, whatever their result.
            const auto folder = std::filesystem::temp_directory_path() / ("bench-streams-" + std::to_string(getpid()));
            std::filesystem::create_directories(folder);
            const auto stills = writeStills(folder, kWidth, kHeight);
            LiveFigures baseline, fast, slow;
            // The && stops at the first failed scenario. The baseline passes 0, so it prints no
            // ratio, and its present median is the reference for fast and slow.
            const bool ok = runLive(Scenario::baseline, seconds, stills, baseline, 0) &&
                            runLive(Scenario::fast, seconds, stills, fast, baseline.presentP50) &&
                            runLive(Scenario::slow, seconds, stills, slow, baseline.presentP50);
            std::filesystem::remove_all(folder);
            if (!ok)
                return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-streams: %s\n", error.what());
        return 1;
    }
    return 0;
}
