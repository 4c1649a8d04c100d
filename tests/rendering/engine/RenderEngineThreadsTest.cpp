/*
 * Checks the render engine across threads: calls made while the render queue is blocked, calls
 * from four threads while the timer ticks, destroying an engine mid-tick, a surface dropped on
 * another thread during a tick, and a resize racing a surface's setup. Most tests use the
 * fixture's engine and its helpers engine(), stats(), tick() and storeSnapshot(). The destruction
 * test builds its own engine so it can count frames through an executor that runs work inline.
 * HookedTarget wraps an offscreen target so a test can run work at the moment the render thread
 * acquires a frame or applies setup.
 */
#include "EngineFixture.h"

#include "platform/SerialQueue.h"
#include "support/UdpSender.h"

#include <condition_variable>
#include <future>
#include <latch>
#include <random>
#include <thread>

namespace kel::test {
namespace {

using rendering::DrawableSize;
using rendering::MetalOutputSurface;
using rendering::OffscreenSurfaceTarget;
using rendering::OutputScalingMode;
using rendering::RenderPerformanceSnapshot;

// Runs posted work at once on the posting thread (the render queue here), so
// a test can wait for frames without draining anything.
class ImmediateExecutor final : public MainExecutor {
public:
    // The work runs and is destroyed before post returns, so nothing is ever left pending and
    // nothing needs draining.
    void post(std::function<void()> work) override { work(); }
};

// Counts performance updates and wakes a waiting test thread.
class FrameCounter {
public:
    // Notifying while the lock is held means a waiter between its predicate check and its sleep
    // cannot miss the increment.
    void onFrame()
    {
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_changed.notify_all();
    }
    // Returns false if the count has not reached frames within 20 seconds, so a stalled engine
    // fails the test instead of hanging it; waitFor(3) returns true as soon as the third onFrame
    // lands.
    bool waitFor(int frames)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames >= frames; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex; it only grows.
    int m_frames = 0;
};

// An offscreen target whose acquireFrame first runs a hook on the render
// thread.
class HookedTarget final : public rendering::SurfaceTarget {
public:
    explicit HookedTarget(DrawableSize size)
        : m_inner(std::make_shared<OffscreenSurfaceTarget>(size))
    {
    }
    std::function<void()> hook;       // in acquireFrame
    std::function<void()> setupHook;  // in applySetup, before the setup lands
    // Lets tests read the wrapped target's present count and size directly.
    std::shared_ptr<OffscreenSurfaceTarget> inner() const { return m_inner; }

    // The hook runs before the inner setup, so anything it starts overlaps a setup that is still
    // in progress.
    void applySetup(std::shared_ptr<gfx::GlContext> device, std::optional<DrawableSize> size) override
    {
        if (setupHook)
            setupHook();
        m_inner->applySetup(std::move(device), size);
    }
    DrawableSize drawableSize() const override { return m_inner->drawableSize(); }
    void setDrawableSize(DrawableSize size) override { m_inner->setDrawableSize(size); }
    bool isPresentable() const override { return m_inner->isPresentable(); }
    // The hook runs before the inner acquire, which puts its work in the middle of a tick on the
    // render thread.
    std::optional<gfx::FrameTarget> acquireFrame() override
    {
        if (hook)
            hook();
        return m_inner->acquireFrame();
    }
    void present() override { m_inner->present(); }
    void abandonFrame() override { m_inner->abandonFrame(); }
    void releaseGraphics() override { m_inner->releaseGraphics(); }
    void setCaptureFrames(bool capture) override { m_inner->setCaptureFrames(capture); }
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override { return m_inner->lastCapturedFrame(); }

private:
    // Every SurfaceTarget call is forwarded here; only applySetup and acquireFrame add anything.
    std::shared_ptr<OffscreenSurfaceTarget> m_inner;
};

using RenderEngineThreads = EngineFixture;

// Blocks the render queue, then makes every public call from the test thread. If any call waited
// on the queue, the test would deadlock before the gate opens. The final state follows the last
// call of each kind: attach/detach/attach leaves one surface, and set/clear/set leaves a staged
// preview.
TEST_F(RenderEngineThreads, EveryOperationReturnsWhileTheQueueIsBlocked)
{
    std::latch gate(1);
    // The render queue stays stuck in this task until count_down, so everything posted after it
    // waits behind it.
    engine().queue().post([&gate] { gate.wait(); });

    auto surface = std::make_shared<MetalOutputSurface>();
    auto tap = std::make_shared<RecordingFrameTap>();
    auto preview = std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1});
    // timersCreated of 1 below shows the start requested while blocked took effect exactly once.
    engine().start();
    engine().attachOutputSurface(surface);
    engine().detachOutputSurface(surface);
    engine().attachOutputSurface(surface);
    engine().setLogicalCanvasSize(640, 480);
    engine().setScalingMode(OutputScalingMode::fill);
    engine().setStagedShaderPreviewSource(preview);
    engine().clearStagedShaderPreviewSource(preview);
    engine().setStagedShaderPreviewSource(preview);
    // setFrameTap runs on the render queue, so it is posted and lands behind the gate.
    engine().queue().post([this, tap] { m_engine->setFrameTap(tap); });
    // Detaching a tap that was never set must leave the posted tap in place, as hasFrameTap
    // checks.
    engine().detachFrameTap(std::make_shared<RecordingFrameTap>());
    engine().setOnPerformanceUpdate([](const RenderPerformanceSnapshot&) {});

    // The gate opens only after every call has returned, which proves none of them waited for the
    // queue.
    gate.count_down();
    const auto s = stats();
    EXPECT_EQ(s.timersCreated, 1);
    EXPECT_EQ(s.registeredSurfaces, 1);
    EXPECT_EQ(s.logicalWidth, 640);
    EXPECT_EQ(s.scalingMode, OutputScalingMode::fill);
    EXPECT_TRUE(s.hasStagedPreview);
    EXPECT_TRUE(s.hasFrameTap);
    EXPECT_TRUE(s.hasPerformanceCallback);
}

// Four threads make random engine calls while the timer runs, and expected mirrors each call as it
// is made. The engine must end in the state given by the last call of each kind.
TEST_F(RenderEngineThreads, OperationsFromFourThreadsWhileTheTimerTicksEndInTheLastPostedState)
{
    engine().setLogicalCanvasSize(64, 36);
    engine().start();

    // The defaults mirror the engine's state before any thread runs: the 64x36 canvas set above,
    // stretch mode, and nothing staged, tapped or attached.
    struct Expected {
        double width = 64, height = 36;
        OutputScalingMode mode = OutputScalingMode::stretch;
        std::shared_ptr<rendering::ShaderFrameSource> staged;
        std::shared_ptr<RecordingFrameTap> tap;
        bool callback = false;
        // Keyed by thread index; a thread that never attached or detached has no entry and counts
        // as detached.
        std::map<int, bool> attached;
    } expected;
    std::mutex orderMutex;  // held across each call, so record order is post order

    constexpr int kThreads = 4;
    constexpr int kOperations = 150;
    std::vector<std::shared_ptr<MetalOutputSurface>> surfaces;
    std::vector<std::shared_ptr<OffscreenSurfaceTarget>> targets;
    std::vector<std::shared_ptr<FakeShaderSource>> previews;
    std::vector<std::shared_ptr<RecordingFrameTap>> taps;
    for (int t = 0; t < kThreads; ++t) {
        surfaces.push_back(std::make_shared<MetalOutputSurface>());
        targets.push_back(std::make_shared<OffscreenSurfaceTarget>(DrawableSize{24, 24}));
        surfaces.back()->attach(targets.back());
        previews.push_back(std::make_shared<FakeShaderSource>(gfx::Color{0, 0, 1, 1}));
        taps.push_back(std::make_shared<RecordingFrameTap>());
    }
    storeSnapshot();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread repeats each thread's sequence of operations, though not how
            // the threads interleave.
            std::mt19937 random(1234 + t);
            for (int i = 0; i < kOperations; ++i) {
                // Nine operations, one for each case of the switch below.
                const int op = static_cast<int>(random() % 9);
                // Holding the lock across both the engine call and the mirror update keeps record
                // order equal to post order. Without it, two threads could post in one order and
                // record in the other, and the final comparison would fail.
                std::lock_guard order(orderMutex);
                switch (op) {
                case 0:
                    m_engine->attachOutputSurface(surfaces[t]);
                    expected.attached[t] = true;
                    break;
                case 1:
                    m_engine->detachOutputSurface(surfaces[t]);
                    expected.attached[t] = false;
                    break;
                case 2: {
                    // Sizes fall in 16 to 79 inclusive.
                    const double w = 16 + random() % 64;
                    const double h = 16 + random() % 64;
                    m_engine->setLogicalCanvasSize(w, h);
                    expected.width = w;
                    expected.height = h;
                    break;
                }
                case 3: {
                    // random() % 3 indexes kOutputScalingModes.
                    const auto mode = rendering::kOutputScalingModes[random() % 3];
                    m_engine->setScalingMode(mode);
                    expected.mode = mode;
                    break;
                }
                case 4:
                    m_engine->setStagedShaderPreviewSource(previews[t]);
                    expected.staged = previews[t];
                    break;
                case 5:
                    m_engine->clearStagedShaderPreviewSource(previews[t]);
                    // A clear removes the staged source only if it is the one passed in; clearing
                    // another thread's preview leaves the current one, and the mirror does the
                    // same.
                    if (expected.staged == previews[t])
                        expected.staged.reset();
                    break;
                case 6:
                    // Posted like every other tap change, so it is ordered with the calls around
                    // it.
                    m_engine->queue().post([this, tap = taps[t]] { m_engine->setFrameTap(tap); });
                    expected.tap = taps[t];
                    break;
                case 7:
                    m_engine->detachFrameTap(taps[t]);
                    // Same rule as the clear above: detaching a tap that is not current changes
                    // nothing.
                    if (expected.tap == taps[t])
                        expected.tap.reset();
                    break;
                case 8:
                    if (random() % 2) {
                        m_engine->setOnPerformanceUpdate([](const RenderPerformanceSnapshot&) {});
                        expected.callback = true;
                    } else {
                        m_engine->setOnPerformanceUpdate(nullptr);
                        expected.callback = false;
                    }
                    break;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    const auto s = stats();
    // Counts threads whose last recorded action was an attach.
    int attached = 0;
    for (const auto& [thread, isAttached] : expected.attached)
        attached += isAttached ? 1 : 0;
    EXPECT_EQ(s.registeredSurfaces, attached);
    EXPECT_EQ(s.logicalWidth, expected.width);
    EXPECT_EQ(s.logicalHeight, expected.height);
    EXPECT_EQ(s.scalingMode, expected.mode);
    EXPECT_EQ(s.hasStagedPreview, expected.staged != nullptr);
    EXPECT_EQ(s.hasFrameTap, expected.tap != nullptr);
    EXPECT_EQ(s.hasPerformanceCallback, expected.callback);

    // The state is the one posted last: one more tick shows it. The counts
    // are read inside the same render-queue task as the tick, so a timer tick
    // cannot land between them.
    if (expected.tap) {
        std::size_t before = 0;
        std::size_t after = 0;
        RecordingFrameTap::Submission last;
        engine().queue().sync([&, tap = expected.tap] {
            before = tap->submissionCount();
            m_engine->tick();
            after = tap->submissionCount();
            if (after > 0)
                last = tap->submissions().back();
        });
        // One tick must give exactly one submission to the tap set last, which proves the tap is
        // live and not merely recorded.
        ASSERT_EQ(after, before + 1);
        // The submission has the last canvas size posted; for example, a final
        // setLogicalCanvasSize(40, 70) gives a 40x70 submission.
        EXPECT_EQ(last.width, static_cast<int>(expected.width));
        EXPECT_EQ(last.height, static_cast<int>(expected.height));
    }
    // Runs whatever the engine posted to the main executor during the test before the fixture
    // tears down.
    m_main->drain();
}

// Builds its own engine so the performance callback goes through ImmediateExecutor and can count
// frames while the timer is live. It then destroys the engine mid-tick and checks that its thread
// ends and that it gave up its graphics objects and sources.
TEST_F(RenderEngineThreads, DestroyingTheEngineWhileItTicksFinishesCleanly)
{
    // Queue threads already running, so the wait below checks only that the engine's own queue
    // went away.
    const int queuesBefore = SerialQueue::runningCount();
    auto counter = std::make_shared<FrameCounter>();
    rendering::RenderEngine::Dependencies deps;
    deps.contextFactory = [] { return gfx::EglSurfacelessContext::create(); };
    deps.composerFactory = m_spy.factory();
    deps.mainExecutor = std::make_shared<ImmediateExecutor>();
    auto engine = std::make_unique<rendering::RenderEngine>(std::move(deps));

    auto surface = std::make_shared<MetalOutputSurface>();
    auto target = std::make_shared<OffscreenSurfaceTarget>(DrawableSize{64, 36});
    surface->attach(target);
    auto tap = std::make_shared<RecordingFrameTap>(2);
    auto staged = std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1});
    engine->setLogicalCanvasSize(64, 36);
    engine->attachOutputSurface(surface);
    // Captures the unique_ptr by reference; the task runs on the render queue before anything can
    // reset the engine.
    engine->queue().post([&engine, tap] { engine->setFrameTap(tap); });
    engine->setStagedShaderPreviewSource(staged);
    engine->setOnPerformanceUpdate([counter](const RenderPerformanceSnapshot&) { counter->onFrame(); });
    engine->stateStore()->store({});
    engine->start();
    // Three rendered frames guarantee that the timer is ticking when the engine is destroyed.
    ASSERT_TRUE(counter->waitFor(3));

    engine.reset();

    // The destructor's stop is bounded: on a loaded machine the thread may
    // still be releasing when it returns, and then ends by itself.
    EXPECT_TRUE(waitUntil([&] { return SerialQueue::runningCount() == queuesBefore; }));
    // At least the three counted frames reached both the target and the tap.
    EXPECT_GE(target->presentCount(), 3);
    EXPECT_GE(tap->submissionCount(), 3u);
    EXPECT_EQ(target->device(), nullptr) << "the target's GL objects went with the engine";
    // A use count of 1 means the engine kept no reference to the staged source after it was
    // destroyed.
    EXPECT_EQ(staged.use_count(), 1);
}

// During acquireFrame, a hook drops the test's only reference to the surface on another thread.
// The tick must still finish and present, and the registration lasts until the next tick finds the
// surface gone.
TEST_F(RenderEngineThreads, ASurfaceReleasedOnAnotherThreadMidTickCausesNoFault)
{
    auto surface = std::make_shared<MetalOutputSurface>();
    auto target = std::make_shared<HookedTarget>(DrawableSize{32, 32});
    surface->attach(target);
    engine().attachOutputSurface(surface);
    storeSnapshot();
    // Joining before returning makes the surface gone by the time acquireFrame continues, in the
    // middle of the tick.
    target->hook = [&surface] { std::thread([&surface] { surface.reset(); }).join(); };

    tick();
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(target->inner()->presentCount(), 1);
    // The surface is still counted because it was dropped during this tick; unregistering waits
    // for the next one.
    EXPECT_EQ(stats().registeredSurfaces, 1);

    tick();
    // The following tick finds the surface gone and drops its registration.
    EXPECT_EQ(stats().registeredSurfaces, 0);
}

// The engine configures a surface on its thread while the main thread
// resizes the window: a size read before the resize must not reach the
// target after it, or the window keeps the old size until its next resize.
TEST(MetalOutputSurfaceSize, AResizeWhileTheEngineConfiguresIsTheSizeThatStays)
{
    // Uses no engine; configure is called directly so the test controls when setup happens.
    MetalOutputSurface surface;
    auto target = std::make_shared<HookedTarget>(DrawableSize{8, 8});
    // The size is synced before attach, so configure reads 100x30 before the hook starts the
    // resize.
    surface.syncDrawableSize({100, 30});
    surface.attach(target);
    std::thread resize;
    std::promise<void> resized;
    // Runs inside applySetup, after configure has read its size and before that size is applied.
    target->setupHook = [&] {
        resize = std::thread([&] {
            surface.syncDrawableSize({300, 300});
            resized.set_value();
        });
        // Long enough for the resize to land first, unless it waits for
        // this setup to end.
        resized.get_future().wait_for(std::chrono::milliseconds(200));
    };
    // Called with no device; the test checks only how the sizes are ordered.
    surface.configure(nullptr);
    resize.join();
    // The resize must win. If the 100x30 read before the resize reached the target after it, the
    // result would be 100x30.
    EXPECT_EQ(target->drawableSize(), (DrawableSize{300, 300}));
}

}  // namespace
}  // namespace kel::test
