// What window-backed outputs need of the engine: frames that end without a
// present, read-back frames for windows on a software rasteriser, and the
// context's retirement.
#include "EngineFixture.h"

#include "rendering/ReadbackSurfaceTarget.h"
#include "rendering/StatisticsOverlayText.h"

#include <cstring>
#include <thread>

namespace kel::test {
namespace {

using rendering::DrawableSize;
using rendering::MetalOutputSurface;
using rendering::ReadbackSurfaceTarget;

// Gives frames of zero size, which no render can fill; counts how each one ends.
class ZeroSizeTarget final : public rendering::SurfaceTarget {
public:
    // Setup does nothing, and the reported size is fixed at 64x36 while the frames acquired have
    // zero size.
    void applySetup(std::shared_ptr<gfx::GlContext>, std::optional<DrawableSize>) override {}
    DrawableSize drawableSize() const override { return {64, 36}; }
    void setDrawableSize(DrawableSize) override {}
    bool isPresentable() const override { return true; }
    std::optional<gfx::FrameTarget> acquireFrame() override
    {
        ++acquired;
        return gfx::FrameTarget{0, 0, 0};
    }
    void present() override { ++presented; }
    void abandonFrame() override { ++abandoned; }
    void releaseGraphics() override {}
    void setCaptureFrames(bool) override {}
    std::shared_ptr<const PixelBuffer> lastCapturedFrame() const override { return nullptr; }

    // Atomic because the render thread bumps the counters while the test thread reads them.
    std::atomic<int> acquired{0}, presented{0}, abandoned{0};
};

using RenderEngineFrameEnd = EngineFixture;

// Each tick acquires a frame it cannot fill and must abandon it instead of presenting it: three
// ticks give three acquires, three abandons and no presents.
TEST_F(RenderEngineFrameEnd, AFrameThatCannotBeRenderedIsAbandonedEveryTick)
{
    auto surface = std::make_shared<MetalOutputSurface>();
    auto target = std::make_shared<ZeroSizeTarget>();
    surface->attach(target);
    engine().attachOutputSurface(surface);
    storeSnapshot();
    tick(3);
    EXPECT_EQ(target->acquired, 3);
    EXPECT_EQ(target->abandoned, 3);
    EXPECT_EQ(target->presented, 0);
    EXPECT_EQ(stats().surfaceFramesPresented, 0u);
}

// Records the frames a window would paint; holds them until let go.
struct Sink {
    // The sink is called on the render thread while the test reads held, so both sides lock.
    std::mutex mutex;
    std::vector<std::shared_ptr<const PixelBuffer>> held;
    ReadbackSurfaceTarget::FrameSink sink()
    {
        // Captures this, so the Sink must outlive any target holding the returned function.
        return [this](std::shared_ptr<const PixelBuffer> frame) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(frame));
        };
    }
};

class RenderEngineReadback : public EngineFixture {
protected:
    std::shared_ptr<ReadbackSurfaceTarget> attachReadback(DrawableSize size)
    {
        auto target = std::make_shared<ReadbackSurfaceTarget>(m_sink.sink());
        // The size is synced before attach, so the target is set up at that size from the first
        // frame.
        m_surface->syncDrawableSize(size);
        m_surface->attach(target);
        engine().attachOutputSurface(m_surface);
        return target;
    }
    std::shared_ptr<MetalOutputSurface> m_surface = std::make_shared<MetalOutputSurface>();
    Sink m_sink;
};

// Red found at row 0 and blue at row 35 show that the rows arrive top first. At pixel ratio 2, the
// same 64x36 surface gives 128x72 frames.
TEST_F(RenderEngineReadback, DeliversFramesTopRowFirstAtThePixelRatio)
{
    m_spy.setPicture(redTopBlueBottom);
    auto target = attachReadback({64, 36});
    storeSnapshot();
    tick();
    ASSERT_EQ(m_sink.held.size(), 1u);
    const PixelBuffer& frame = *m_sink.held[0];
    ASSERT_EQ(frame.width(), 64);
    ASSERT_EQ(frame.height(), 36);
    EXPECT_TRUE(isColor(frame, 10, 0, kRed));
    EXPECT_TRUE(isColor(frame, 10, 35, kBlue));

    target->setPixelRatio(2);
    tick();
    ASSERT_EQ(m_sink.held.size(), 2u);
    EXPECT_EQ(m_sink.held[1]->width(), 128);
    EXPECT_EQ(m_sink.held[1]->height(), 72);
    EXPECT_TRUE(isColor(*m_sink.held[1], 10, 0, kRed));
    EXPECT_EQ(target->framesDelivered(), 2u);
}

// While the window holds every delivered buffer, extra ticks skip instead of blocking. Here 3 are
// delivered and 2 skipped, so kBuffersOut is 3.
TEST_F(RenderEngineReadback, SkipsFramesWhileTheWindowHoldsEveryBufferAndNeverWaits)
{
    auto target = attachReadback({32, 32});
    storeSnapshot();
    tick(ReadbackSurfaceTarget::kBuffersOut + 2);
    EXPECT_EQ(m_sink.held.size(), 3u);
    EXPECT_EQ(target->framesSkipped(), 2u);
    m_sink.held.erase(m_sink.held.begin());  // the window painted one and let it go
    // Releasing one buffer lets the next tick deliver: 4 delivered, and the skips stay at 2.
    tick();
    EXPECT_EQ(m_sink.held.size(), 3u);
    EXPECT_EQ(target->framesDelivered(), 4u);
    EXPECT_EQ(target->framesSkipped(), 2u);
}

// A target that is not presentable gets no frames and counts none as delivered.
TEST_F(RenderEngineReadback, DeliversNothingWhileNotPresentable)
{
    auto target = attachReadback({32, 32});
    target->setPresentable(false);
    storeSnapshot();
    tick(2);
    EXPECT_TRUE(m_sink.held.empty());
    EXPECT_EQ(target->framesDelivered(), 0u);
}

// A readback and an offscreen target of the same odd size must give identical bytes row by row, 4
// bytes per pixel.
TEST_F(RenderEngineReadback, MatchesTheOffscreenTargetPixelForPixel)
{
    // Uneven blocks, so a lost row swap or an offset shows.
    m_spy.setPicture([](double w, double h) {
        return gfx::Image::constantColor({1, 0, 0, 1})
            .cropped({0, 0, w / 3, h / 4})
            .sourceOver(gfx::Image::constantColor({0, 1, 0, 1}).cropped({w / 3, 0, w / 5, h / 2}))
            .sourceOver(gfx::Image::constantColor({0, 0, 1, 1}).cropped({0, h * 0.7, w, h * 0.3}))
            .sourceOver(gfx::Image::constantColor({1, 1, 1, 1}).cropped({0, 0, w, h}));
    });
    // 97x41 divides unevenly by 3, 4 and 5, so block edges land off the pixel grid.
    auto readback = attachReadback({97, 41});
    auto offscreen = attachOutput(97, 41);
    storeSnapshot();
    tick();
    ASSERT_EQ(m_sink.held.size(), 1u);
    const auto captured = offscreen.target->lastCapturedFrame();
    ASSERT_TRUE(captured);
    const PixelBuffer& a = *m_sink.held[0];
    ASSERT_EQ(a.width(), captured->width());
    ASSERT_EQ(a.height(), captured->height());
    for (int y = 0; y < a.height(); ++y)
        ASSERT_EQ(0, std::memcmp(a.row(y), captured->row(y), static_cast<std::size_t>(a.width()) * 4)) << "row " << y;
    (void)readback;
}

// Records where and how often the engine retires its context.
class RetireRecordingContext final : public gfx::GlContext {
public:
    explicit RetireRecordingContext(std::unique_ptr<gfx::GlContext> inner, std::atomic<int>& retires,
                                    std::thread::id& retiredOn)
        : m_inner(std::move(inner))
        , m_retires(retires)
        , m_retiredOn(retiredOn)
    {
        readCapabilities();
    }
    bool makeCurrent() override { return m_inner->makeCurrent(); }
    void doneCurrent() override { m_inner->doneCurrent(); }
    bool isCurrent() const override { return m_inner->isCurrent(); }
    // Counts each retire and records its thread; it only releases the inner context from the
    // current thread.
    void retire() override
    {
        ++m_retires;
        m_retiredOn = std::this_thread::get_id();
        m_inner->doneCurrent();
    }

private:
    std::unique_ptr<gfx::GlContext> m_inner;
    std::atomic<int>& m_retires;
    std::thread::id& m_retiredOn;
};

TEST_F(RenderEngineFrameEnd, ReleaseRetiresTheContextOnceOnTheRenderThread)
{
    std::atomic<int> retires{0};
    std::thread::id retiredOn;
    std::thread::id renderThread;
    // The factory runs on the render thread, so the thread it records is the one retire must
    // happen on.
    m_contextFactory = [&] {
        renderThread = std::this_thread::get_id();
        return std::make_unique<RetireRecordingContext>(gfx::EglSurfacelessContext::create(), retires, retiredOn);
    };
    engine();
    // Creating and then destroying the engine covers the whole release path, with no tick in
    // between.
    destroyEngine();
    EXPECT_EQ(retires, 1);
    EXPECT_EQ(retiredOn, renderThread);
    EXPECT_NE(retiredOn, std::this_thread::get_id());
}

// Software rasterisers must be recognised, including one inside another driver's name. Hardware
// names that also mention LLVM or Mesa must not be.
TEST(SoftwareRendererName, RecognisesCpuRasterisers)
{
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", "softpipe",
                             "Mesa X11 SWRast", "Software Rasterizer"})
        EXPECT_TRUE(gfx::GlContext::isSoftwareRendererName(name)) << name;
    for (const char* name : {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", "Mesa Intel(R) UHD Graphics 620"})
        EXPECT_FALSE(gfx::GlContext::isSoftwareRendererName(name)) << name;
}

}  // namespace
}  // namespace kel::test
