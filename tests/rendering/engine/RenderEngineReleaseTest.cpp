#include "EngineFixture.h"

#include "platform/DeferredRelease.h"
#include "support/ThreadName.h"
#include "support/UdpSender.h"

#include <algorithm>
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

class RenderEngineRelease : public EngineFixture {
protected:
    // Runs what the engine handed over, so every death has happened.
    void finishReleases()
    {
        m_engine.reset();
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
        m_engine.reset();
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
    EXPECT_TRUE(engine().stop());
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
    const auto renderThreadRuns = [] {
        const auto labels = SerialQueue::runningLabels();
        return std::find(labels.begin(), labels.end(), "kel.render.engine") != labels.end();
    };
    EXPECT_TRUE(renderThreadRuns());

    // Once the GL call returns, the thread releases the engine's objects
    // and ends on its own; no second tick begins.
    gate.set_value();
    EXPECT_TRUE(waitUntil([&] { return !renderThreadRuns(); }));
    EXPECT_EQ(m_spy.callCount(), callsBefore + 1);
}

}  // namespace
}  // namespace kel::test
