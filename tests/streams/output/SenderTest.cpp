/*
 * Checks NDISender and OMTSender over the ok bundle's runtimes. An empty name fails with emptyName
 * even though the runtime has loaded, and a runtime that refuses senders fails with
 * runtimeRefused. Only BGRA buffers are sent, with the buffer's own row stride, and each sender is
 * destroyed once. It also pins privateRuntimePath: the file inside the private folder, or an empty
 * path when that folder is unknown.
 */
#include "TapFixture.h"
#include "platform/LogCapture.h"
#include "streams/NDISender.h"
#include "streams/OMTSender.h"
#include "streams/PrivateRuntimePath.h"

namespace kel::streams {
namespace {

using Senders = test::OkBundle;

TEST_F(Senders, AnEmptyNameGivesNoSenderThoughTheRuntimeLoaded)
{
    // Seeded with another failure, so the check sees create replace it.
    SenderFailure failure = SenderFailure::runtimeRefused;
    EXPECT_EQ(NDISender::create("", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::emptyName);
    EXPECT_EQ(ndi().ndiCount("senders_created"), 0);
    // A load_v5 count of 1 shows the runtime was loaded although no sender was made.
    EXPECT_EQ(ndi().ndiCount("load_v5"), 1);
    EXPECT_EQ(OMTSender::create("", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::emptyName);
    EXPECT_EQ(omt().omtCount("senders_created"), 0);
}

// Senders and discovery take their first place from one function: the file in
// the program's private library folder, or nothing when that folder is
// unknown (never a bare name, which the dynamic loader would look up on its
// own and perhaps find elsewhere than discovery does).
TEST(PrivateRuntimePath, IsTheFileInThePrivateFolderOrNothing)
{
    // An empty folder gives an empty path, never the bare file name.
    EXPECT_EQ(privateRuntimePath({}, "libndi.so"), "");
    EXPECT_EQ(privateRuntimePath({}, "libomt.so"), "");
    EXPECT_EQ(privateRuntimePath("/opt/kel/lib/kelvarin", "libomt.so"), "/opt/kel/lib/kelvarin/libomt.so");
    // The one-argument form resolves to the same file the bundle fixture loads.
    EXPECT_EQ(privateRuntimePath("libndi.so"), test::bundleRuntimePath("libndi.so"));
}

TEST_F(Senders, ARefusingRuntimeGivesNoSender)
{
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("sender", 1);
    omt().fn<decltype(fake_omt_fail)>("fake_omt_fail")("sender", 1);
    SenderFailure failure = SenderFailure::emptyName;
    EXPECT_EQ(NDISender::create("Out", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::runtimeRefused);
    failure = SenderFailure::emptyName;
    EXPECT_EQ(OMTSender::create("Out", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::runtimeRefused);
}

TEST_F(Senders, SendOnlyBgraWithTheBuffersOwnStrideAndDestroyOnce)
{
    LogCapture log;
    {
        auto ndiSender = NDISender::create("Out");
        auto omtSender = OMTSender::create("Out");
        ASSERT_NE(ndiSender, nullptr);
        ASSERT_NE(omtSender, nullptr);
        EXPECT_EQ(log.linesOf("NDISender").at(0).text, "NDI sender started as \"Out\"");
        EXPECT_EQ(log.linesOf("OMTSender").at(0).text, "OMT sender started as \"Out\"");

        // 1920 wide gives 64-byte-aligned rows of 7680 bytes; 1000 wide 4032.
        auto wide = test::filledFrame(1920, 4, 0x10);
        auto padded = test::filledFrame(1000, 2, 0x20);
        // A UYVY buffer is offered as well; frames_sent stays at 2 and the log stays empty, so it
        // is skipped silently.
        auto uyvy = std::move(PixelBuffer::make(PixelFormat::uyvy, 16, 2).value()).publish();
        log.clear();
        for (auto* buffer : {wide.get(), padded.get(), uyvy.get()}) {
            ndiSender->send(*buffer, 30, 1);
            omtSender->send(*buffer, 30, 1);
        }
        EXPECT_TRUE(log.lines().empty());
        ASSERT_EQ(ndi().ndiCount("frames_sent"), 2);
        ASSERT_EQ(omt().omtCount("frames_sent"), 2);
        EXPECT_EQ(ndiSent(0).stride, 7680);
        EXPECT_EQ(ndiSent(1).stride, int(padded->bytesPerRow()));
        // Above 1000 × 4 = 4000 shows the padded stride is passed on, not a tightly packed one.
        EXPECT_GT(ndiSent(1).stride, 4000);
        EXPECT_EQ(ndiSent(1).checksum, test::checksumOf(*padded));
        EXPECT_EQ(ndiSent(0).frameRateN, 30);
        EXPECT_EQ(omtSent(1).stride, int(padded->bytesPerRow()));
        // The data length is the stride times the 2 rows, so padding is counted in it.
        EXPECT_EQ(omtSent(1).dataLength, int(padded->bytesPerRow()) * 2);
        // The OMT frame points at the buffer's own memory.
        EXPECT_EQ(omtSent(0).data, wide->data());
    }
    // Leaving the scope destroys each sender exactly once.
    EXPECT_EQ(ndi().ndiCount("senders_destroyed"), 1);
    EXPECT_EQ(omt().omtCount("senders_destroyed"), 1);
}

}  // namespace
}  // namespace kel::streams
