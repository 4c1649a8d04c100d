#include "EngineFixture.h"

#include "platform/DeferredRelease.h"
#include "support/ThreadName.h"
#include "support/UdpSender.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace kel::test {
namespace {

using rendering::LayerRenderState;
using rendering::RenderStateSnapshot;

// Where an object died, if it has.
class DeathRecord {
public:
    void died()
    {
        std::lock_guard lock(m_mutex);
        m_thread = currentThreadName();
    }
    std::optional<std::string> thread() const
    {
        std::lock_guard lock(m_mutex);
        return m_thread;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_thread;
};

class MortalVideoSource final : public rendering::VideoFrameSource {
public:
    explicit MortalVideoSource(std::shared_ptr<DeathRecord> record)
        : m_record(std::move(record))
    {
    }
    ~MortalVideoSource() override { m_record->died(); }
    std::shared_ptr<const PixelBuffer> framePixels(double) noexcept override { return nullptr; }

private:
    std::shared_ptr<DeathRecord> m_record;
};

// A shader source that runs a hook (on the render thread) when asked for a
// frame.
class MortalShaderSource final : public rendering::ShaderFrameSource {
public:
    explicit MortalShaderSource(std::shared_ptr<DeathRecord> record)
        : m_record(std::move(record))
    {
    }
    ~MortalShaderSource() override { m_record->died(); }
    gfx::Image renderFrame(double, double width, double height) noexcept override
    {
        if (onRender)
            onRender();
        return solid({0, 1, 0, 1}, width, height);
    }
    std::function<void()> onRender;

private:
    std::shared_ptr<DeathRecord> m_record;
};

constexpr const char* kRenderThread = "kel.render.engi";  // thread names keep 15 bytes

bool renderQueueRuns()
{
    const auto labels = SerialQueue::runningLabels();
    return std::find(labels.begin(), labels.end(), "kel.render.engine") != labels.end();
}

// Holds the render thread, as a driver call that does not return would,
// until the test opens it.
class RenderThreadGate {
public:
    // On the render thread: reports the arrival (the first one) and waits.
    void hold()
    {
        if (!m_arrived.exchange(true))
            m_entered.set_value();
        m_opened.wait();
    }
    bool waitEntered() const { return m_enteredSeen.wait_for(kHangGuard) == std::future_status::ready; }
    void open() { m_open.set_value(); }

private:
    std::atomic<bool> m_arrived{false};
    std::promise<void> m_entered;
    std::shared_future<void> m_enteredSeen = m_entered.get_future().share();
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};

// The engine's context, whose retirement (where the native context dies)
// first waits at a gate when it has one: a render thread held in the
// engine's teardown. Records where the native context died.
class GatedRetireContext final : public gfx::GlContext {
public:
    GatedRetireContext(std::unique_ptr<gfx::GlContext> inner, std::shared_ptr<RenderThreadGate> gate,
                       std::shared_ptr<DeathRecord> nativeEnd)
        : m_inner(std::move(inner))
        , m_gate(std::move(gate))
        , m_nativeEnd(std::move(nativeEnd))
    {
        readCapabilities();
    }
    bool makeCurrent() override { return m_inner->makeCurrent(); }
    void doneCurrent() override { m_inner->doneCurrent(); }
    bool isCurrent() const override { return m_inner->isCurrent(); }
    void retire() override
    {
        if (m_gate)
            m_gate->hold();
        retireDeletions();
        m_inner->retire();
        m_nativeEnd->died();
    }

private:
    std::unique_ptr<gfx::GlContext> m_inner;
    std::shared_ptr<RenderThreadGate> m_gate;
    std::shared_ptr<DeathRecord> m_nativeEnd;
};

class RenderEngineRelease : public EngineFixture {
protected:
    // Runs what the engine handed over, so every death has happened.
    void finishReleases()
    {
        destroyEngine();
        m_deferredRelease->shutdown();
    }
};

TEST_F(RenderEngineRelease, ASourceNamedOnlyByAReplacedSnapshotDiesOffTheRenderThread)
{
    for (const bool withRelease : {true, false}) {
        SCOPED_TRACE(withRelease ? "with a deferred release" : "without one");
        m_deferredRelease = withRelease ? std::make_shared<DeferredRelease>() : nullptr;
        attachOutput(32, 32);
        auto record = std::make_shared<DeathRecord>();
        {
            RenderStateSnapshot snapshot;
            LayerRenderState layer;
            layer.source = std::shared_ptr<rendering::VideoFrameSource>(std::make_shared<MortalVideoSource>(record));
            snapshot.layers[control::LayerID::l1] = layer;
            storeSnapshot(snapshot);
        }
        // While the tick composes, the builder stores a newer snapshot and
        // drops the one it replaced: the tick's reading is the last holder.
        m_spy.setPicture([this](double width, double height) {
            m_engine->stateStore()->store(RenderStateSnapshot{});
            return solid({1, 1, 1, 1}, width, height);
        });
        tick();
        if (withRelease) {
            finishReleases();
            EXPECT_EQ(record->thread(), "kel.release");
        } else {
            // The fault the deferred release mends.
            EXPECT_EQ(record->thread(), kRenderThread);
        }
        destroyEngine();
        m_outputs.clear();
        m_spy.setPicture(nullptr);
    }
}

TEST_F(RenderEngineRelease, ReplacedAndClearedStagedPreviewsDieOffTheRenderThread)
{
    m_deferredRelease = std::make_shared<DeferredRelease>();
    auto firstRecord = std::make_shared<DeathRecord>();
    auto secondRecord = std::make_shared<DeathRecord>();
    auto first = std::make_shared<MortalShaderSource>(firstRecord);
    auto second = std::make_shared<MortalShaderSource>(secondRecord);
    // The release queue waits until this thread let go of its own
    // references, so the ones the engine handed over are the last.
    std::promise<void> gate;
    m_deferredRelease->release(std::shared_ptr<int>(new int(0), [opened = gate.get_future().share()](int* value) {
        opened.wait();
        delete value;
    }));
    engine().setStagedShaderPreviewSource(first);
    first.reset();
    engine().setStagedShaderPreviewSource(second);  // replaces the first
    engine().clearStagedShaderPreviewSource(second);
    second.reset();
    engine().queue().sync([] {});
    gate.set_value();
    EXPECT_FALSE(stats().hasStagedPreview);

    finishReleases();
    EXPECT_EQ(firstRecord->thread(), "kel.release");
    EXPECT_EQ(secondRecord->thread(), "kel.release");
}

TEST_F(RenderEngineRelease, ASurfacePreviewClearedDuringATickDiesOffTheRenderThread)
{
    m_deferredRelease = std::make_shared<DeferredRelease>();
    const Output output = attachOutput(32, 32);
    auto record = std::make_shared<DeathRecord>();
    auto preview = std::make_shared<MortalShaderSource>(record);
    // The shader editor closes while the tick draws its preview.
    std::weak_ptr<rendering::MetalOutputSurface> surface = output.surface;
    preview->onRender = [surface] {
        if (auto live = surface.lock())
            live->setShaderPreviewSource(nullptr);
    };
    output.surface->setShaderPreviewSource(preview);
    preview.reset();
    storeSnapshot();
    tick();
    EXPECT_EQ(output.surface->shaderPreviewSource(), nullptr);

    finishReleases();
    EXPECT_EQ(record->thread(), "kel.release");
}

TEST_F(RenderEngineRelease, APreviewSurfaceLetGoOfDuringATickDiesOffTheRenderThread)
{
    m_deferredRelease = std::make_shared<DeferredRelease>();
    auto surfaceRecord = std::make_shared<DeathRecord>();
    auto sourceRecord = std::make_shared<DeathRecord>();
    // The preview session is the surface's only owner; the engine holds it
    // weakly. The session goes while the tick draws its preview, without
    // detaching: the tick's own reference is the last one.
    auto owner = std::make_shared<std::shared_ptr<rendering::MetalOutputSurface>>(
        new rendering::MetalOutputSurface(), [surfaceRecord](rendering::MetalOutputSurface* surface) {
            surfaceRecord->died();
            delete surface;
        });
    auto target = std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{32, 32});
    (*owner)->attach(target);
    auto preview = std::make_shared<MortalShaderSource>(sourceRecord);
    preview->onRender = [owner] { owner->reset(); };
    (*owner)->setShaderPreviewSource(preview);
    preview.reset();
    engine().attachOutputSurface(*owner);
    storeSnapshot();
    tick();
    ASSERT_EQ(*owner, nullptr);

    finishReleases();
    EXPECT_EQ(surfaceRecord->thread(), "kel.release");
    EXPECT_EQ(sourceRecord->thread(), "kel.release");
}

TEST_F(RenderEngineRelease, StopLeavesARenderThreadStuckInATickAndItEndsByItself)
{
    // An engine whose ticks return counts its frames, stops and joins.
    attachOutput(32, 32);
    storeSnapshot();
    tick(2);
    EXPECT_EQ(engine().framesDelivered(), 2u);
    EXPECT_TRUE(engine().stop(kHangGuard));
    EXPECT_TRUE(engine().stop());
    m_engine.reset();
    m_outputs.clear();

    // A composition that does not return, as a GL call hung in the driver.
    std::promise<void> entered;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    m_spy.setPicture([&entered, opened, first = true](double width, double height) mutable {
        if (std::exchange(first, false))
            entered.set_value();
        opened.wait();
        return solid({1, 1, 1, 1}, width, height);
    });
    attachOutput(32, 32);
    storeSnapshot();
    const std::size_t callsBefore = m_spy.callCount();
    engine().start();
    ASSERT_EQ(entered.get_future().wait_for(kHangGuard), std::future_status::ready);

    EXPECT_EQ(engine().framesDelivered(), 0u);  // read without waiting for the tick
    EXPECT_FALSE(engine().stop(std::chrono::milliseconds(50)));
    EXPECT_FALSE(engine().stop());  // the answer stays; nothing waits again
    m_engine.reset();  // returns at once with the tick still held
    m_outputs.clear();
    EXPECT_TRUE(renderQueueRuns());

    // Once the GL call returns, the thread releases the engine's objects
    // and ends on its own; no second tick begins.
    gate.set_value();
    EXPECT_TRUE(waitUntil([] { return !renderQueueRuns(); }));
    EXPECT_EQ(m_spy.callCount(), callsBefore + 1);
}

// The owner of an engine whose stop gave up frees everything it has at once;
// the thread, released later, finishes its tick and its teardown on what it
// holds itself (the sanitizer builds catch any use of the freed objects).
TEST_F(RenderEngineRelease, AStopThatGivesUpLeavesTheRenderThreadOnlyWhatItHolds)
{
    enum class HeldIn { aTick, theTeardown };
    for (const HeldIn heldIn : {HeldIn::aTick, HeldIn::theTeardown}) {
        SCOPED_TRACE(heldIn == HeldIn::aTick ? "held in a tick" : "held in the teardown");
        auto gate = std::make_shared<RenderThreadGate>();
        auto nativeContextEnd = std::make_shared<DeathRecord>();
        std::weak_ptr<RecordingFrameTap> tapLeft;
        {
            auto spy = std::make_unique<SpyComposer>();
            if (heldIn == HeldIn::aTick) {
                spy->setPicture([gate](double width, double height) {
                    gate->hold();
                    return solid({1, 1, 1, 1}, width, height);
                });
            }
            auto release = std::make_shared<DeferredRelease>();
            rendering::RenderEngine::Dependencies deps;
            deps.contextFactory = [contextGate = heldIn == HeldIn::theTeardown ? gate : nullptr, nativeContextEnd] {
                return std::make_unique<GatedRetireContext>(gfx::EglSurfacelessContext::create(), contextGate,
                                                            nativeContextEnd);
            };
            deps.composerFactory = spy->factory();
            deps.mediaClock = std::make_shared<ManualMediaClock>(100.0);
            deps.mainExecutor = std::make_shared<ManualExecutor>();
            deps.deferredRelease = release;
            auto engine = std::make_unique<rendering::RenderEngine>(std::move(deps));
            auto surface = std::make_shared<rendering::MetalOutputSurface>();
            auto target = std::make_shared<rendering::OffscreenSurfaceTarget>(rendering::DrawableSize{32, 32});
            surface->attach(target);
            auto tap = std::make_shared<RecordingFrameTap>(2);
            tapLeft = tap;
            engine->setLogicalCanvasSize(32, 32);
            engine->attachOutputSurface(surface);
            engine->setFrameTap(tap);
            engine->setOnPerformanceUpdate([](const rendering::RenderPerformanceSnapshot&) {});
            engine->stateStore()->store(RenderStateSnapshot{});
            engine->start();
            if (heldIn == HeldIn::aTick)
                ASSERT_TRUE(gate->waitEntered());
            else
                ASSERT_TRUE(waitUntil([&] { return engine->framesDelivered() >= 2; }));

            EXPECT_FALSE(engine->stop(std::chrono::milliseconds(50)));
            ASSERT_TRUE(gate->waitEntered());
            EXPECT_TRUE(renderQueueRuns());
            release->shutdown();
            release.reset();
            engine.reset();
            surface.reset();
            target.reset();
            tap.reset();
            spy.reset();
        }
        EXPECT_FALSE(nativeContextEnd->thread());

        gate->open();
        EXPECT_TRUE(waitUntil([] { return !renderQueueRuns(); }));
        EXPECT_EQ(nativeContextEnd->thread(), kRenderThread);
        EXPECT_TRUE(tapLeft.expired()) << "the thread let go of what it held";
    }
}

}  // namespace
}  // namespace kel::test
