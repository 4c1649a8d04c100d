/*
 * Checks how the master keystone offsets in a stored snapshot reshape what the engine draws to
 * each output. Each test attaches offscreen outputs through the fixture, stores a snapshot made by
 * keystoned(), runs a tick and reads the captured frame by position and colour. Positions go
 * through at(), which counts rows from the bottom, so corners read as they sit on the drawable.
 * Shader previews are checked too: a surface's own preview stays uncorrected, and a staged one is
 * corrected only once a snapshot exists.
 */
#include "EngineFixture.h"

#include <cstring>

namespace kel::test {
namespace {

using rendering::MasterKeystoneOffsets;
using rendering::RenderStateSnapshot;

// Every other snapshot field keeps its default; only the master keystone offsets differ from a
// plain snapshot.
RenderStateSnapshot keystoned(MasterKeystoneOffsets offsets)
{
    RenderStateSnapshot snapshot;
    snapshot.master.keystone = offsets;
    return snapshot;
}

// Different sizes are unequal at once; otherwise rows are compared one at a time, width × 4 bytes
// each, so only the visible pixels of each row count.
bool sameFrame(const PixelBuffer& a, const PixelBuffer& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4) != 0)
            return false;
    return true;
}

class RenderEngineKeystone : public EngineFixture {
protected:
    // Drawable coordinates (y up) on a 1000 × 500 surface.
    static bool at(const PixelBuffer& frame, int x, int yUp, std::array<int, 3> rgb)
    {
        // Flips y: on a 500-row frame, yUp 490 reads row 9, near the top edge.
        return isColor(frame, x, frame.height() - 1 - yUp, rgb);
    }
};

TEST_F(RenderEngineKeystone, CornerOffsetsMoveTheirCornersOverBlack)
{
    struct Case {
        const char* name;
        MasterKeystoneOffsets offsets;
        int blackX, blackY, contentX, contentY;
    };
    MasterKeystoneOffsets topLeft;
    topLeft.topLeftX = 0.1;
    MasterKeystoneOffsets bottomRight;
    bottomRight.bottomRightY = 0.1;
    // With topLeftX 0.1 the top-left corner moves inward, so (20, 490) is uncovered black while
    // (20, 10) at the bottom left still shows the white content.
    const Case cases[] = {
        {"topLeftX 0.1", topLeft, 20, 490, 20, 10},
        {"bottomRightY 0.1", bottomRight, 995, 10, 995, 60},
    };
    auto output = attachOutput(1000, 500);
    for (const Case& c : cases) {
        storeSnapshot(keystoned(c.offsets));
        tick();
        const auto frame = output.target->lastCapturedFrame();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(at(*frame, c.blackX, c.blackY, kBlack)) << c.name;
        EXPECT_TRUE(at(*frame, c.contentX, c.contentY, kWhite)) << c.name;
    }
}

TEST_F(RenderEngineKeystone, CoincidingCornersLeaveTheOutputUncorrected)
{
    auto output = attachOutput(200, 100);
    m_spy.setPicture(redTopBlueBottom);
    storeSnapshot();
    tick();
    const auto plain = output.target->lastCapturedFrame();

    // The two top corners meet at the middle of the top edge; that degenerate shape must leave the
    // frame exactly as it was.
    MasterKeystoneOffsets collapsed;
    collapsed.topLeftX = 0.5;
    collapsed.topRightX = -0.5;
    storeSnapshot(keystoned(collapsed));
    tick();
    const auto corrected = output.target->lastCapturedFrame();
    ASSERT_TRUE(plain && corrected);
    // Different buffers show a new frame was captured, so the byte match below is not a frame
    // compared with itself.
    EXPECT_NE(plain, corrected);
    EXPECT_TRUE(sameFrame(*plain, *corrected));
}

TEST_F(RenderEngineKeystone, AnOwnPreviewIsNeverCorrectedWhileTheOtherSurfaceIs)
{
    auto main = attachOutput(1000, 500);
    auto editor = attachOutput(1000, 500);
    editor.surface->setShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1}));
    MasterKeystoneOffsets offsets;
    offsets.topLeftX = 0.1;
    storeSnapshot(keystoned(offsets));
    tick();
    EXPECT_TRUE(at(*main.target->lastCapturedFrame(), 20, 490, kBlack));
    EXPECT_TRUE(at(*editor.target->lastCapturedFrame(), 20, 490, kGreen));
}

TEST_F(RenderEngineKeystone, AStagedPreviewIsCorrectedOnlyWhileASnapshotExists)
{
    auto output = attachOutput(1000, 500);
    engine().setStagedShaderPreviewSource(std::make_shared<FakeShaderSource>(gfx::Color{0, 1, 0, 1}));
    tick();
    EXPECT_TRUE(at(*output.target->lastCapturedFrame(), 20, 490, kGreen));

    MasterKeystoneOffsets offsets;
    offsets.topLeftX = 0.1;
    storeSnapshot(keystoned(offsets));
    tick();
    EXPECT_TRUE(at(*output.target->lastCapturedFrame(), 20, 490, kBlack));
    EXPECT_TRUE(at(*output.target->lastCapturedFrame(), 20, 10, kGreen));
}

}  // namespace
}  // namespace kel::test
