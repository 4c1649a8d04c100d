/*
 * Tests CanvasStreamTap against the fake NDI and OMT runtimes. The tests cover sender creation and
 * removal as outputs switch, a waiting frame that a newer one replaces while a send runs, NDI
 * sending each frame before OMT, refused senders being logged and reported through the completion,
 * and shutdown. The fixture's enable switches one output and flushes, so its completion has run
 * before it returns.
 */
#include "TapFixture.h"
#include "platform/LogCapture.h"
#include "streams/CanvasStreamTap.h"

#include <future>

namespace kel::streams {
namespace {

class CanvasStreamTapTest : public test::OkBundle {
protected:
    void TearDown() override
    {
        // Opening the gate first keeps shutdown from waiting on a send a test left parked at the
        // closed gate.
        ndi().fn<decltype(fake_ndi_gate_open)>("fake_ndi_gate_open")();
        m_tap->shutdown();
    }

    // Switches an output and waits for its completion.
    std::vector<std::optional<std::string>> enable(bool ndiOutput, bool on)
    {
        std::vector<std::optional<std::string>> completions;
        auto record = [&](std::optional<std::string> text) { completions.push_back(std::move(text)); };
        if (ndiOutput)
            m_tap->setNDIEnabled(on, record);
        else
            m_tap->setOMTEnabled(on, record);
        // The flush makes sure the completion has been recorded before the list is returned.
        m_tap->flush();
        return completions;
    }

    std::shared_ptr<CanvasStreamTap> m_tap = CanvasStreamTap::create();
};

TEST_F(CanvasStreamTapTest, FramesArrivingDuringASendReplaceEachOther)
{
    ASSERT_EQ(enable(true, true).size(), 1u);
    ndi().fn<decltype(fake_ndi_gate_close)>("fake_ndi_gate_close")();
    auto f1 = test::filledFrame(8, 2, 1);
    auto f2 = test::filledFrame(8, 2, 2);
    auto f3 = test::filledFrame(8, 2, 3);
    m_tap->submitFrame(f1, 30, 1);
    // Waiting until the first send is parked at the closed gate makes sure f1 has left the slot,
    // so f3 replaces f2 and not f1.
    ASSERT_TRUE(ndi().fn<decltype(fake_ndi_wait_send_blocked)>("fake_ndi_wait_send_blocked")(10000));
    m_tap->submitFrame(f2, 30, 1);
    m_tap->submitFrame(f3, 30, 1);
    ndi().fn<decltype(fake_ndi_gate_open)>("fake_ndi_gate_open")();
    m_tap->flush();

    // Three submitted equals two sent, f1 and f3, plus f2 replaced unsent.
    ASSERT_EQ(ndi().ndiCount("frames_sent"), 2);
    EXPECT_EQ(ndiSent(0).checksum, test::checksumOf(*f1));
    EXPECT_EQ(ndiSent(1).checksum, test::checksumOf(*f3));
    EXPECT_EQ(ndiSent(1).frameRateN, 30);
    EXPECT_EQ(ndiSent(1).frameRateD, 1);
    const auto stats = m_tap->statistics();
    EXPECT_EQ(stats.framesSubmitted, 3u);
    EXPECT_EQ(stats.framesReplacedUnsent, 1u);
    EXPECT_EQ(stats.framesSentToNdi, 2u);
    // Nothing of the tap holds a frame once it is sent or dropped.
    EXPECT_EQ(f1.use_count(), 1);
    EXPECT_EQ(f2.use_count(), 1);
    EXPECT_EQ(f3.use_count(), 1);
}

TEST_F(CanvasStreamTapTest, EveryFrameReachesNdiBeforeOmt)
{
    enable(true, true);
    enable(false, true);
    ndi().fn<decltype(fake_ndi_set_bench)>("fake_ndi_set_bench")(1);
    omt().fn<decltype(fake_omt_set_bench)>("fake_omt_set_bench")(1);
    for (int i = 0; i < 20; ++i)
        m_tap->submitFrame(test::filledFrame(8, 2, std::uint8_t(i)), 30, 1);
    m_tap->flush();
    const auto stats = m_tap->statistics();
    EXPECT_EQ(stats.framesSentToNdi, stats.framesSentToOmt);
    // Frames can replace each other while a send runs, so only the sum of sent and replaced is
    // fixed at 20.
    EXPECT_EQ(stats.framesSentToNdi + stats.framesReplacedUnsent, 20u);
    auto ndiStamp = ndi().fn<decltype(fake_ndi_bench_stamp)>("fake_ndi_bench_stamp");
    auto omtStamp = omt().fn<decltype(fake_omt_bench_stamp)>("fake_omt_bench_stamp");
    // For each frame i, its NDI stamp is no later than its OMT stamp, and that is no later than
    // the NDI stamp of frame i+1.
    for (int i = 0; i < int(stats.framesSentToNdi); ++i) {
        ASSERT_GE(ndiStamp(i), 0);
        EXPECT_LE(ndiStamp(i), omtStamp(i));
        if (i + 1 < int(stats.framesSentToNdi)) {
            EXPECT_LE(omtStamp(i), ndiStamp(i + 1));
        }
    }
}

TEST_F(CanvasStreamTapTest, SwitchingOutputsOnAndOff)
{
    EXPECT_FALSE(m_tap->isAcceptingFrames());
    // Off when never on: a completion without text, and still nothing accepted.
    EXPECT_EQ(enable(false, false), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_FALSE(m_tap->isAcceptingFrames());

    EXPECT_EQ(enable(true, true), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_TRUE(m_tap->isAcceptingFrames());
    // On again: no second sender, no completion.
    EXPECT_TRUE(enable(true, true).empty());
    EXPECT_EQ(ndi().ndiCount("senders_created"), 1);

    EXPECT_EQ(enable(true, false), std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_FALSE(m_tap->isAcceptingFrames());
    EXPECT_EQ(ndi().ndiCount("senders_destroyed"), 1);
}

TEST_F(CanvasStreamTapTest, ARefusedSenderIsLoggedAndReported)
{
    // Armed before enabling, so the runtime's sender creation returns null.
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("sender", 1);
    LogCapture log;
    const auto completions = enable(true, true);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], "The NDI runtime could not create a sender.");
    const auto lines = log.linesOf("CanvasStreamTap");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_EQ(lines[0].text, "NDI output unavailable: The NDI runtime could not create a sender.");
    EXPECT_FALSE(m_tap->isAcceptingFrames());
}

TEST_F(CanvasStreamTapTest, TheLastSenderGoingDropsTheWaitingFrame)
{
    enable(true, true);
    auto waiting = test::filledFrame(8, 2, 9);
    // The completion runs on the send queue just before the recount, so the
    // frame is in the slot when the last sender goes.
    m_tap->setNDIEnabled(false, [&](std::optional<std::string>) { m_tap->submitFrame(waiting, 30, 1); });
    m_tap->flush();
    m_tap->flush();
    // The frame was dropped: no reference is left in the tap and NDI counted no send.
    EXPECT_EQ(waiting.use_count(), 1);
    EXPECT_EQ(ndi().ndiCount("frames_sent"), 0);
    EXPECT_FALSE(m_tap->isAcceptingFrames());
}

TEST_F(CanvasStreamTapTest, ShutdownWithdrawsTheSendersAndAcceptsNothingMore)
{
    enable(true, true);
    enable(false, true);
    m_tap->shutdown();
    EXPECT_EQ(ndi().ndiCount("senders_destroyed"), 1);
    EXPECT_EQ(omt().omtCount("senders_destroyed"), 1);
    EXPECT_FALSE(m_tap->isAcceptingFrames());
    bool completed = false;
    // After shutdown the completion never runs, and the frame submitted next creates no sender;
    // senders_created stays at the 1 from before.
    m_tap->setNDIEnabled(true, [&](std::optional<std::string>) { completed = true; });
    m_tap->submitFrame(test::filledFrame(8, 2, 1), 30, 1);
    EXPECT_FALSE(completed);
    EXPECT_EQ(ndi().ndiCount("senders_created"), 1);
}

}  // namespace
}  // namespace kel::streams
