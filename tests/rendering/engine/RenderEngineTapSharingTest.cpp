// A window on a software rasteriser at the canvas size shows exactly the
// tap's picture: at the reduced tiers it lends its frame to the tap, at full
// size it copies the canvas out as the tap does. One pass less, the same
// bytes.
#include "EngineFixture.h"

#include "rendering/ReadbackSurfaceTarget.h"

#include <cstring>

namespace kel::test {
namespace {

using rendering::DrawableSize;
using rendering::MasterKeystoneOffsets;
using rendering::MetalOutputSurface;
using rendering::OutputScalingMode;
using rendering::ReadbackSurfaceTarget;
using rendering::RenderScaleTier;
using rendering::RenderStateSnapshot;

// Detail that bilinear scaling from tier low blurs: any other sampling of the
// canvas shows in the bytes.
gfx::Image stripes(double width, double height)
{
    gfx::Image picture = solid({0.1, 0.2, 0.9, 1}, width, height);
    for (int i = 0; i < 9; ++i) {
        const double x = width * i / 9.0 + 0.3;
        const float level = static_cast<float>(i) / 8.0f;
        picture = solid({level, 1 - level, 0.5f, i % 2 ? 0.6f : 1.0f}, width / 23.0, height)
                      .transformed(gfx::Affine::translation(x, 0))
                      .sourceOver(picture)
                      .cropped({0, 0, width, height});
    }
    return solid({1, 1, 0, 0.7}, width, height / 7.0)
        .transformed(gfx::Affine::translation(0, height * 0.41))
        .sourceOver(picture)
        .cropped({0, 0, width, height});
}

bool sameBytes(const PixelBuffer& a, const PixelBuffer& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4) != 0)
            return false;
    }
    return true;
}

// Keeps the frames a window would paint.
class Sink {
public:
    ReadbackSurfaceTarget::FrameSink sink()
    {
        return [this](std::shared_ptr<const PixelBuffer> frame) {
            std::lock_guard lock(m_mutex);
            m_frames.push_back(std::move(frame));
        };
    }
    std::vector<std::shared_ptr<const PixelBuffer>> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const PixelBuffer>> m_frames;
};

class RenderEngineTapSharing : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_heldScaleTier = RenderScaleTier::low;  // the tap needs a pass of its own
        m_spy.setPicture(stripes);
        engine().setLogicalCanvasSize(64, 36);
    }

    // The tap frame of one tick and the passes that tick drew.
    struct Tick {
        std::shared_ptr<const PixelBuffer> tapFrame;
        std::uint64_t passes = 0;
    };
    Tick tickWithTap(const RenderStateSnapshot& snapshot)
    {
        auto tap = attachTap();
        storeSnapshot(snapshot);
        tick();  // the pools and programs are made
        storeSnapshot(snapshot);
        const auto before = stats().glPasses;
        tick();
        Tick result{tap->latestFrame(), stats().glPasses - before};
        engine().detachFrameTap(nullptr);
        return result;
    }
};

TEST_F(RenderEngineTapSharing, AWindowShowingTheTapsPictureLendsItsFrameAndTheBytesStayTheSame)
{
    RenderStateSnapshot plain;
    plain.hasDynamicVideo = true;
    const Tick alone = tickWithTap(plain);  // no output: the tap draws its own pass
    ASSERT_TRUE(alone.tapFrame);

    struct Case {
        const char* name;
        DrawableSize size;
        OutputScalingMode mode;
        MasterKeystoneOffsets keystone;
        bool shares;
    };
    MasterKeystoneOffsets tilted;
    tilted.topLeftX = 0.1;
    const Case cases[] = {
        {"canvas size, stretch", {64, 36}, OutputScalingMode::stretch, {}, true},
        {"canvas size, fit (same aspect)", {64, 36}, OutputScalingMode::fit, {}, true},
        {"canvas size, keystone", {64, 36}, OutputScalingMode::stretch, tilted, false},
        {"another size", {32, 18}, OutputScalingMode::stretch, {}, false},
        {"square drawable, fit", {36, 36}, OutputScalingMode::fit, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        auto surface = std::make_shared<MetalOutputSurface>();
        auto target = std::make_shared<ReadbackSurfaceTarget>(sink.sink());
        surface->syncDrawableSize(c.size);
        surface->setScalingModeOverride(c.mode);
        surface->attach(target);
        engine().attachOutputSurface(surface);
        RenderStateSnapshot snapshot = plain;
        snapshot.master.keystone = c.keystone;

        const Tick shown = tickWithTap(snapshot);

        ASSERT_TRUE(shown.tapFrame);
        EXPECT_TRUE(sameBytes(*shown.tapFrame, *alone.tapFrame)) << "the tap frame is the same picture either way";
        // Alone: composition and tap pass. With the output: its pass, and the
        // tap's only when the output showed something else.
        EXPECT_EQ(shown.passes, alone.passes + (c.shares ? 0u : 1u));
        if (c.shares) {
            ASSERT_FALSE(sink.frames().empty());
            EXPECT_TRUE(sameBytes(*sink.frames().back(), *shown.tapFrame));
        }
        engine().detachOutputSurface(surface);
    }
}

TEST_F(RenderEngineTapSharing, AtFullSizeAWindowAtTheCanvasSizeCopiesTheCanvasOutWithoutAPass)
{
    m_heldScaleTier = RenderScaleTier::full;
    RenderStateSnapshot snapshot;
    snapshot.hasDynamicVideo = true;
    const Tick alone = tickWithTap(snapshot);  // the composition's pass; the tap copies the canvas out

    Sink sink;
    auto surface = std::make_shared<MetalOutputSurface>();
    auto target = std::make_shared<ReadbackSurfaceTarget>(sink.sink());
    surface->syncDrawableSize({64, 36});
    surface->attach(target);
    engine().attachOutputSurface(surface);
    auto drawn = attachOutput(64, 36);  // the same picture through an output pass

    const Tick shown = tickWithTap(snapshot);

    EXPECT_EQ(shown.passes, alone.passes + 1) << "the offscreen output's pass only";
    ASSERT_FALSE(sink.frames().empty());
    const auto drawnFrame = drawn.target->lastCapturedFrame();
    ASSERT_TRUE(drawnFrame);
    EXPECT_TRUE(sameBytes(*sink.frames().back(), *drawnFrame));
    EXPECT_TRUE(sameBytes(*sink.frames().back(), *shown.tapFrame));
}

}  // namespace
}  // namespace kel::test
