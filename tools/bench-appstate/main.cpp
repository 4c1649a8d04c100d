// bench-appstate: what the central state costs per DMX batch, per snapshot
// build, under a burst of snapshot requests, and from packet to pixel over
// loopback sACN. Prints four groups of figures from one run.
//
//   (a) applyRemoteUpdates of a 20-value fader batch, retention off and on
//   (b) buildRenderStateSnapshot
//   (c) 1000 requestRenderSnapshot calls in a burst
//   (d) packet → adapter batch → stored snapshot → delivered frame (the
//       output's, read back as it is presented) and tap frame, 44 packets/s
//
//   bench-appstate [--latency]     (--latency: only (d))

#include "BenchSupport.h"
#include "app/core/ServerCore.h"
#include "preferences/AppPreferences.h"
#include "control/AppState.h"
#include "control/ControlStatePersistenceStore.h"
#include "control/snapshot/RenderSnapshotBuilder.h"
#include "control/snapshot/SnapshotInputs.h"
#include "platform/DeferredRelease.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "platform/MemoryUserDefaults.h"
#include "platform/QtMainExecutor.h"
#include "platform/QtMainTimer.h"
#include "platform/sacn/SocketHub.h"
#include "rendering/MetalOutputSurface.h"
#include "rendering/OffscreenSurfaceTarget.h"
#include "rendering/RenderEngine.h"
#include "rendering/RenderFrameTap.h"
#include "support/E131PacketBuilder.h"
#include "support/UdpSender.h"
#include "support/core/LoopbackCore.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace kel;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using control::LayerID;

// Elapsed time as a double in microseconds, so short calls keep their fraction.
double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A fader batch as a console sends it: the four layer intensities, gains and
// positions and a few master values, each moved by one step.
std::vector<remote::RemoteControlValueUpdate> faderBatch(int step)
{
    // 4 layers × 4 channels plus 4 values at layer 0 make 20 updates, all carrying 1 + step % 250
    // in 1..250: step 251 gives 2.
    std::vector<remote::RemoteControlValueUpdate> batch;
    const auto value = static_cast<std::uint16_t>(1 + step % 250);
    for (int layer = 1; layer <= 4; ++layer) {
        for (int channel : {1, 2, 14, 15})
            batch.push_back({{layer, channel}, value});
    }
    for (int channel : {1, 2, 3, 4})
        batch.push_back({{0, channel}, value});
    return batch;
}

// A folder named by process id, made on construction and removed with its contents on destruction,
// errors ignored.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench-appstate-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // HOME and both XDG variables point into the folder, so every path AppPaths derives stays
    // inside it.
    AppPaths paths() const
    {
        return AppPaths::fromVariables(
            {{"HOME", path.string()}, {"XDG_DATA_HOME", path.string()}, {"XDG_CONFIG_HOME", path.string()}});
    }
};

// Times every save of the real store.
class TimedStore final : public control::ControlStatePersisting {
public:
    explicit TimedStore(std::filesystem::path file)
        : m_store(std::move(file))
    {
    }
    std::optional<control::PersistedControlSnapshot> load() override { return m_store.load(); }
    // Times only the wrapped store's save and returns its result unchanged; load and clear are not
    // timed.
    kel::Result<void> save(const control::PersistedControlSnapshot& snapshot) override
    {
        const auto start = Clock::now();
        auto written = m_store.save(snapshot);
        saveMicroseconds.push_back(microsecondsSince(start));
        return written;
    }
    void clear() override { m_store.clear(); }
    // One duration per save, in the order the saves happened.
    std::vector<double> saveMicroseconds;

private:
    control::ControlStatePersistenceStore m_store;
};

void benchRemoteUpdates(const Folder& folder)
{
    // Phase one uses a manual executor so only the call itself is timed; phase two paces batches
    // on the real Qt main loop.
    constexpr int kBatches = 2000;
    {
        auto executor = std::make_shared<ManualExecutor>();
        auto timer = std::make_shared<ManualMainTimer>();
        app::ServerCore core(test::loopbackCoreOptions(folder.paths(), nullptr, executor, timer));
        std::vector<double> micros;
        for (int i = 0; i < kBatches; ++i) {
            const auto batch = faderBatch(i);
            const auto start = Clock::now();
            core.appState()->applyRemoteUpdates(batch);
            micros.push_back(microsecondsSince(start));
            // Drained at batches 0, 16, 32, …, so queued main-thread work runs between
            // measurements.
            if (i % 16 == 0)
                executor->drain();
        }
        std::printf("(a) applyRemoteUpdates, 20 values, %d batches, retention off: median %.1f us, p95 %.1f us\n",
                    kBatches, percentile(micros, 0.5), percentile(micros, 0.95));
        core.shutdown();
    }

    // With retention on, batches arrive 23 ms apart on the real main loop and
    // the real store writes (fsync and rename) into the temporary folder.
    auto defaults = std::make_unique<MemoryUserDefaults>();
    // Retention is switched on in in-memory defaults, so the state's saves reach the TimedStore.
    defaults->set("retainStateOnRelaunch", true);
    auto store = std::make_shared<TimedStore>(folder.path / "timed_control_state.json");
    auto executor = std::make_shared<QtMainExecutor>();
    auto timer = std::make_shared<QtMainTimer>();
    auto preferences = std::make_unique<preferences::AppPreferences>(*defaults);
    auto release = std::make_shared<DeferredRelease>();
    // preferences and timer are passed as references and declared before state, so they are
    // destroyed after it.
    auto state = control::AppState::create({.preferences = *preferences,
                                            .persistence = nullptr,
                                            .controlPersistence = store,
                                            .mainExecutor = executor,
                                            .mainTimer = *timer,
                                            .deferredRelease = release});
    // Saves made while the state was created are not counted.
    store->saveMicroseconds.clear();
    std::vector<double> micros;
    int sent = 0;
    QTimer pace;
    const auto started = Clock::now();
    // Each timeout sends one batch; the 2000th stops the event loop.
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const auto batch = faderBatch(sent);
        const auto start = Clock::now();
        state->applyRemoteUpdates(batch);
        micros.push_back(microsecondsSince(start));
        if (++sent == kBatches)
            QCoreApplication::exit(0);
    });
    pace.start(23);
    QCoreApplication::exec();
    pace.stop();
    // Wall time of the whole paced run, the base of writes per second.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // percentile(…, 1.0) serves as the maximum.
    std::printf("(a) retention on, batches 23 ms apart: median %.1f us, p95 %.1f us, max %.1f us; %.2f writes/s "
                "(%zu in %.1f s); save p50 %.0f us, max %.0f us\n",
                percentile(micros, 0.5), percentile(micros, 0.95), percentile(micros, 1.0),
                static_cast<double>(store->saveMicroseconds.size()) / seconds, store->saveMicroseconds.size(), seconds,
                percentile(store->saveMicroseconds, 0.5), percentile(store->saveMicroseconds, 1.0));
    // The state is shut down and dropped before the deferred release itself is shut down.
    state->shutdown();
    state.reset();
    release->shutdown();
}

void benchBuilder()
{
    // Every layer gets values 17·i + 3 and an image asset, with alternateZeroMode on.
    control::SnapshotInputs inputs;
    for (const auto layer : control::kLayerIDs) {
        control::LayerState state;
        for (std::size_t i = 0; i < state.values.size(); ++i)
            state.values[i] = static_cast<control::ChannelValue>(17 * i + 3);
        inputs.layerStates[layer] = state;
        inputs.layerAssets.emplace(layer, rendering::MediaAsset::image("/stills/backdrop.png"));
    }
    inputs.alternateZeroMode = true;
    std::vector<double> micros;
    std::size_t sink = 0;
    // 20000 builds of the same inputs; sink adds up their layer counts and is printed, so each
    // build's result is used.
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        const auto snapshot = control::buildRenderStateSnapshot(inputs);
        micros.push_back(microsecondsSince(start));
        sink += snapshot.layers.size();
    }
    std::printf("(b) buildRenderStateSnapshot: median %.2f us, p95 %.2f us (%zu layers built)\n",
                percentile(micros, 0.5), percentile(micros, 0.95), sink);
}

void benchRequestBurst(const Folder& folder)
{
    auto executor = std::make_shared<ManualExecutor>();
    auto timer = std::make_shared<ManualMainTimer>();
    std::atomic<int> builds{0};
    auto options = test::loopbackCoreOptions(folder.paths(), nullptr, executor, timer);
    // Counts each stored snapshot.
    options.snapshotStored = [&](const rendering::RenderStateStore::Reading&) { ++builds; };
    app::ServerCore core(std::move(options));
    auto& state = *core.appState();
    auto& store = *core.renderEngine()->stateStore();
    // Waits out the snapshot push started by building the core: syncing on the build queue lets a
    // running build finish, and draining the executor runs its completion, until none is in
    // flight.
    while (state.isSnapshotPushInFlight()) {
        state.snapshotBuildQueue().sync([] {});
        executor->drain();
    }
    const int buildsBefore = builds.load();
    // Builds and version are read before the burst, so only the burst's own are printed.
    const auto versionBefore = store.read().version;
    for (int i = 0; i < 1000; ++i) {
        state.requestRenderSnapshot();
        // Drained every 50 requests, so completions land while requests keep coming.
        if (i % 50 == 0)
            executor->drain();  // completions arrive as the main loop runs
    }
    // Waits until the burst's last push has completed before counting.
    while (state.isSnapshotPushInFlight()) {
        state.snapshotBuildQueue().sync([] {});
        executor->drain();
    }
    std::printf("(c) 1000 requests in a burst: %d builds, version +%llu\n", builds.load() - buildsBefore,
                static_cast<unsigned long long>(store.read().version - versionBefore));
    core.shutdown();
}

// Records when each frame arrived and the grey level at its centre.
class LatencyTap final : public rendering::RenderFrameTap {
public:
    struct Frame {
        Clock::time_point at;
        int level;
    };
    // Takes every frame the engine offers.
    bool isAcceptingFrames() const override { return true; }
    void submitFrame(std::shared_ptr<const PixelBuffer> frame, std::int32_t, std::int32_t) override
    {
        // The time is taken before locking, so waiting for the mutex does not delay the stamp.
        const auto at = Clock::now();
        // Byte 2 of the centre pixel, four bytes per pixel, taken as the frame's grey level.
        const std::uint8_t* pixel = frame->row(frame->height() / 2) + static_cast<std::size_t>(frame->width() / 2) * 4;
        std::lock_guard lock(m_mutex);
        m_frames.push_back({at, pixel[2]});
    }
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        // A copy, made under the lock.
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

// The output's target with every presented frame read back: records when
// each frame was complete and the grey level at its centre. The read-back
// waits for the GL, so the time is when the frame was really there.
class DeliveryTarget final : public rendering::SurfaceTarget {
public:
    explicit DeliveryTarget(rendering::DrawableSize size)
        : m_inner(std::make_shared<rendering::OffscreenSurfaceTarget>(size))
    {
        // Capture is switched on here and setCaptureFrames below ignores requests, so every
        // present leaves a frame to read back.
        m_inner->setCaptureFrames(true);
    }
    void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<rendering::DrawableSize> size) override
    {
        m_inner->applySetup(std::move(device), size);
    }
    rendering::DrawableSize drawableSize() const override { return m_inner->drawableSize(); }
    void setDrawableSize(rendering::DrawableSize size) override { m_inner->setDrawableSize(size); }
    bool isPresentable() const override { return m_inner->isPresentable(); }
    std::optional<gfx::FrameTarget> acquireFrame() override { return m_inner->acquireFrame(); }
    void present() override
    {
        // Presents first, then hands the captured frame to its own LatencyTap to stamp.
        m_inner->present();
        if (const auto frame = m_inner->lastCapturedFrame())
            m_frames.submitFrame(frame, 30, 1);
    }
    void abandonFrame() override { m_inner->abandonFrame(); }
    void releaseGraphics() override { m_inner->releaseGraphics(); }
    void setCaptureFrames(bool) override {}
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override { return m_inner->lastCapturedFrame(); }
    std::vector<LatencyTap::Frame> frames() const { return m_frames.frames(); }

private:
    std::shared_ptr<rendering::OffscreenSurfaceTarget> m_inner;
    LatencyTap m_frames;
};

// Timestamps of one stage, each with the l1.intensity it carried.
class Stage {
public:
    void record(int level)
    {
        const auto at = Clock::now();
        std::lock_guard lock(m_mutex);
        m_events.push_back({at, level});
    }
    // The first time at or after `after` that this stage carried `level` (±1).
    std::optional<Clock::time_point> first(int level, Clock::time_point after) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& event : m_events) {
            // Scans in recording order; levels within 1 match, absorbing the rounding of intensity
            // · 255.
            if (event.at >= after && std::abs(event.level - level) <= 1)
                return event.at;
        }
        return std::nullopt;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    struct Event {
        Clock::time_point at;
        int level;
    };
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

void printLatency(const char* name, const std::vector<double>& millis, std::size_t packets)
{
    // Shows how many packets got a measurement out of all sent.
    std::printf("    %-28s p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu of %zu packets)\n", name,
                percentile(millis, 0.5), percentile(millis, 0.95), percentile(millis, 0.99), percentile(millis, 1.0),
                millis.size(), packets);
}

void benchLoopback(const Folder& folder)
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr auto kDuration = std::chrono::seconds(10);
    // 1000000 / 44 in integer microseconds: 22727 µs between packets.
    constexpr auto kInterval = std::chrono::microseconds(1'000'000 / 44);

    QImage white(16, 16, QImage::Format_RGB32);
    white.fill(Qt::white);
    const auto image = folder.path / "white.png";
    // A 16 × 16 white image, so the output's grey follows layer 1's intensity.
    white.save(QString::fromStdString(image.string()), "PNG");

    Stage batches;
    Stage stored;
    auto options = test::loopbackCoreOptions(folder.paths(), nullptr, std::make_shared<QtMainExecutor>(),
                                             std::make_shared<QtMainTimer>());
    options.startRenderTimer = true;
    // Records layer 1's intensity in each stored snapshot as a level 0–255, for example 0.5 → 128.
    options.snapshotStored = [&](const rendering::RenderStateStore::Reading& reading) {
        if (reading.snapshot && reading.snapshot->layers.contains(LayerID::l1))
            stored.record(static_cast<int>(std::lround(reading.snapshot->layers.at(LayerID::l1).intensity * 255)));
    };
    app::ServerCore core(std::move(options));
    // Without a GL device there is no output to time, so (d) is skipped.
    if (!core.renderEngine()->metalDevice()) {
        std::printf("(d) skipped: no GL context\n");
        return;
    }
    auto adapter = core.sacnAdapter();
    auto forward = adapter->onValueUpdates();
    // Wraps the adapter's own callback: records the value at layer 1, channel 1, then forwards the
    // whole batch so the core still receives it.
    adapter->setOnValueUpdates([&batches, forward](const std::vector<remote::RemoteControlValueUpdate>& batch) {
        for (const auto& update : batch) {
            if (update.address == remote::CanonicalControlAddress{1, 1})
                batches.record(update.value);
        }
        forward(batch);
    });

    auto target = std::make_shared<DeliveryTarget>(rendering::DrawableSize{kWidth, kHeight});
    core.mainOutputSurface()->attach(target);
    auto engine = core.renderEngine();
    engine->attachOutputSurface(core.mainOutputSurface());
    auto tap = std::make_shared<LatencyTap>();
    // The tap is set on the engine's queue.
    engine->queue().post([engine, tap] { engine->setFrameTap(tap); });

    auto& state = *core.appState();
    state.libraryStore().setAsset(rendering::MediaAsset::image(image), std::nullopt, 1);

    // Values 10, 13, … 250 again and again: neighbours differ by more than the
    // rounding of one grey level, so a frame tells which packet it shows.
    struct Sent {
        Clock::time_point at;
        int level;
    };
    std::vector<Sent> sent;
    const auto port = core.sacnHub()->localPort();
    // Only the sender thread writes sent; it is read after join().
    std::thread sender([&] {
        test::UdpSender udp;
        std::uint8_t sequence = 1;
        // The schedule advances by kInterval from a fixed start, so a late wake does not shift
        // later packets.
        auto next = Clock::now();
        const auto end = next + kDuration;
        for (int i = 0; next < end; ++i) {
            std::this_thread::sleep_until(next);
            next += kInterval;
            // i = 0 gives 10, i = 80 gives 250, and i = 81 starts over at 10.
            const int level = 10 + (i % 81) * 3;
            const auto packet = test::E131PacketBuilder()
                                    .universe(1)
                                    .sequence(sequence++)
                                    .level(1, 255)
                                    .level(31, static_cast<std::uint8_t>(level))
                                    .level(35, 1)
                                    .build();
            // Stamped just before sending.
            sent.push_back({Clock::now(), level});
            udp.send(packet, "127.0.0.1", port);
        }
    });
    // The event loop runs one second past the sending, so the last packets can reach a frame.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kDuration + std::chrono::seconds(1)),
                       [] { QCoreApplication::exit(0); });
    // Builds before the run, subtracted from the build rate below.
    const int buildsBefore = static_cast<int>(stored.size());
    QCoreApplication::exec();
    sender.join();
    // Detaching through sync means no frame reaches the tap after this point.
    engine->queue().sync([engine, tap] { engine->detachFrameTap(tap); });

    // Frames as a stage of their own.
    Stage frames;
    std::vector<double> intervals;
    const auto tapFrames = tap->frames();
    // Gaps between consecutive tap frames; their median becomes the tick.
    for (std::size_t i = 0; i < tapFrames.size(); ++i) {
        if (i > 0)
            intervals.push_back(std::chrono::duration<double, std::milli>(tapFrames[i].at - tapFrames[i - 1].at).count());
    }

    const auto millis = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    // Packet to the first frame that shows it or a later packet. Which packet
    // a frame shows: the newest one sent before it with its level. Levels
    // repeat only every 81 packets (1.8 s), far beyond any delay. A tick is
    // longer than the gap between packets, so most values are never drawn.
    const auto frameLatencies = [&](const std::vector<LatencyTap::Frame>& frames) {
        // First pass: for each frame, the newest packet sent at or before it with a level within
        // 1.
        std::vector<std::optional<std::size_t>> shownPacket(frames.size());
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // Counts down from the last index; i-- > 0 stops after index 0 without wrapping.
            for (std::size_t i = sent.size(); i-- > 0;) {
                if (sent[i].at <= frames[f].at && std::abs(sent[i].level - frames[f].level) <= 1) {
                    shownPacket[f] = i;
                    break;
                }
            }
        }
        std::vector<double> latencies;
        for (std::size_t i = 1; i < sent.size(); ++i) {  // the first packet also selects the slot
            for (std::size_t f = 0; f < frames.size(); ++f) {
                // Second pass: a packet's latency is the time to the first frame at or after it
                // that shows this packet or a later one; a packet no frame covers gets none.
                if (frames[f].at >= sent[i].at && shownPacket[f] && *shownPacket[f] >= i) {
                    latencies.push_back(millis(sent[i].at, frames[f].at));
                    break;
                }
            }
        }
        return latencies;
    };

    std::vector<double> toBatch;
    std::vector<double> toStored;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const auto& packet = sent[i];
        // A stage event counts only before one second past the next packet, keeping a match to the
        // packet's own window; the last packet has no limit.
        const auto until = i + 1 < sent.size() ? sent[i + 1].at + std::chrono::seconds(1) : Clock::time_point::max();
        if (const auto at = batches.first(packet.level, packet.at); at && *at < until)
            toBatch.push_back(millis(packet.at, *at));
        if (const auto at = stored.first(packet.level, packet.at); at && *at < until)
            toStored.push_back(millis(packet.at, *at));
    }
    const std::vector<double> toDelivered = frameLatencies(target->frames());
    const std::vector<double> toFrame = frameLatencies(tapFrames);
    // Median interval between tap frames.
    const double tick = percentile(intervals, 0.5);
    const double seconds = std::chrono::duration<double>(kDuration).count();
    std::printf("(d) loopback, %zu packets at 44/s for %.0f s, %d x %d image layer, offscreen output and tap:\n",
                sent.size(), seconds, kWidth, kHeight);
    printLatency("packet -> adapter batch", toBatch, sent.size());
    printLatency("packet -> stored snapshot", toStored, sent.size());
    printLatency("packet -> delivered frame", toDelivered, sent.size());
    printLatency("packet -> tap frame", toFrame, sent.size());
    // p99 frame latency in ticks, 0 when no interval was measured.
    std::printf("    tick interval p50 %.2f ms; frame latency p99 = %.2f ticks\n", tick,
                tick > 0 ? percentile(toFrame, 0.99) / tick : 0.0);
    // The build rate counts only snapshots stored during the run.
    std::printf("    batches %.1f/s, builds %.1f/s\n", static_cast<double>(batches.size()) / seconds,
                static_cast<double>(stored.size() - static_cast<std::size_t>(buildsBefore)) / seconds);
    core.shutdown();
}

}  // namespace

int main(int argc, char** argv)
{
    // The Qt application object must exist before the Qt executors and timers run an event loop.
    QCoreApplication application(argc, argv);
    // Either no argument or exactly --latency; anything else prints usage and returns 2.
    const bool latencyOnly = argc == 2 && std::string_view(argv[1]) == "--latency";
    if (argc > 1 && !latencyOnly) {
        std::fprintf(stderr, "usage: bench-appstate [--latency]\n");
        return 2;
    }
    // One folder for all groups, removed when main returns.
    const Folder folder;
    if (!latencyOnly) {
        benchRemoteUpdates(folder);
        benchBuilder();
        benchRequestBurst(folder);
    }
    benchLoopback(folder);
    return 0;
}
