/*
 * Drives the NDI bridge functions against a fake runtime library loaded through the real loader,
 * then reads the fake's counters to see which runtime members the bridge called and how often.
 * Each test pushes frames or sources into the fake, calls the bridge, and checks the resulting
 * buffers and the counts of frames freed and objects destroyed. Captured buffers keep their
 * receiver alive, so teardown order matters: the receiver is destroyed only once both the
 * creator's release and the last buffer are gone.
 */
#include "FakeRuntime.h"
#include "platform/LogCapture.h"
#include "streams/bridge/NdiBridgeOps.h"
#include "streams/bridge/NdiRuntimeAbi.h"
#include "streams/bridge/NdiRuntimeLoader.h"

#include <gtest/gtest.h>

#include <thread>

namespace kel::streams {
namespace {

using namespace ndiabi;
using test::FakeRuntime;
using test::runtimePath;

// Fixture for the fake runtime chosen by variant; subclasses pass another variant to get a library
// with different members.
class NdiBridge : public ::testing::Test {
protected:
    explicit NdiBridge(const char* variant = "ndi-ok")
        : m_path(runtimePath(variant, "libndi.so"))
        , m_loader({})
    {
    }

    void SetUp() override
    {
        // A failed load stops the test and prints the loader's status text.
        ASSERT_TRUE(m_loader.load(m_path.c_str())) << m_loader.status();
        // Opens the same library a second time to reach the fake's control functions and counters.
        m_fake = std::make_unique<FakeRuntime>(m_path);
        // Resets the fake's counters and queues so each test counts from zero.
        m_fake->fn<decltype(fake_ndi_reset)>("fake_ndi_reset")();
    }

    // Clears any hook a test installed, since that hook's lambda captures the test's locals.
    void TearDown() override { ndi_bridge_set_release_hook(nullptr); }

    const NdiRuntimeTable& runtime() const { return *m_loader.runtime(); }
    std::int64_t count(const char* name) const { return m_fake->ndiCount(name); }

    void pushVideo(const char* source, std::uint32_t fourCC, int width, int height, int stride, int nullData = 0)
    {
        // The two fill bytes give the frame's rows: the tests below read even rows as 0xAA and odd
        // rows as 0x55. A nonzero nullData pushes the frame with no pixel pointer.
        FakeVideoSpec spec{fourCC, width, height, stride, 0, 0, 0x55, 0xAA, nullData};
        m_fake->fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video")(source, &spec);
    }

    std::string m_path;
    NdiRuntimeLoader m_loader;
    std::unique_ptr<FakeRuntime> m_fake;
};

TEST_F(NdiBridge, FinderSourcesWritesNoMoreThanTheCapacity)
{
    const char* names[] = {"a", "b", "c", "d", "e"};
    m_fake->fn<decltype(fake_ndi_set_sources)>("fake_ndi_set_sources")(names, nullptr, 5);
    NdiBridgeFinder* finder = ndiFinderCreate(runtime());
    ASSERT_NE(finder, nullptr);
    // Three slots with a capacity of two shows that the third slot is left untouched.
    NdiBridgeSource sources[3]{};
    EXPECT_EQ(ndi_bridge_finder_sources(finder, sources, 2), 2u);
    EXPECT_STREQ(sources[0].name, "a");
    EXPECT_STREQ(sources[1].name, "b");
    EXPECT_EQ(sources[2].name, nullptr);
    EXPECT_EQ(ndi_bridge_finder_sources(finder, sources, 0), 0u);
    EXPECT_EQ(ndi_bridge_finder_sources(nullptr, sources, 2), 0u);
    ndi_bridge_finder_destroy(finder);
    EXPECT_EQ(count("finders_destroyed"), 1);
}

TEST_F(NdiBridge, AReceiverAsksForBandwidthThreeAndNamesItself)
{
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "CAM (1)");
    ASSERT_NE(receiver, nullptr);
    FakeRecvCreateRecord record{};
    ASSERT_TRUE(m_fake->fn<decltype(fake_ndi_last_recv_create)>("fake_ndi_last_recv_create")(&record));
    EXPECT_STREQ(record.sourceName, "CAM (1)");
    EXPECT_FALSE(record.hasUrl);
    EXPECT_EQ(record.colorFormat, 1);
    // These are the values the fake recorded from the create call: a fixed colour format,
    // bandwidth and receiver name, with video fields off.
    EXPECT_EQ(record.bandwidth, 3);
    EXPECT_FALSE(record.allowVideoFields);
    EXPECT_STREQ(record.receiverName, "Kelvarin NDI");
    ndi_bridge_receiver_release(receiver);
    EXPECT_EQ(count("receivers_destroyed"), 1);
}

TEST_F(NdiBridge, VideoFramesAreWrappedInPlace)
{
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    pushVideo("S", kFourCCBgrx, 64, 8, 0);
    auto bgrx = ndi_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(bgrx, nullptr);
    // The buffer points at the runtime's own frame memory rather than at a copy.
    EXPECT_EQ(bgrx->data(), m_fake->fn<decltype(fake_ndi_last_video_data)>("fake_ndi_last_video_data")());
    EXPECT_EQ(bgrx->format(), PixelFormat::bgra8);
    EXPECT_TRUE(bgrx->opaque());
    // Stride 0 means tightly packed: 64 pixels × 4 bytes = 256.
    EXPECT_EQ(bgrx->bytesPerRow(), 256u);
    EXPECT_EQ(bgrx->row(0)[0], 0xAA);
    EXPECT_EQ(bgrx->row(1)[0], 0x55);

    pushVideo("S", kFourCCUyvy, 1920, 2, 0);
    auto uyvy = ndi_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(uyvy, nullptr);
    EXPECT_EQ(uyvy->format(), PixelFormat::uyvy);
    // UYVY takes two bytes per pixel, so 1920 × 2 = 3840.
    EXPECT_EQ(uyvy->bytesPerRow(), 3840u);

    pushVideo("S", kFourCCBgra, 4, 4, 0);
    auto bgra = ndi_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(bgra, nullptr);
    EXPECT_FALSE(bgra->opaque());

    // Each buffer holds its runtime frame until it is dropped, and dropping all three frees each
    // frame once.
    EXPECT_EQ(count("video_outstanding"), 3);
    bgrx.reset();
    uyvy.reset();
    bgra.reset();
    EXPECT_EQ(count("video_outstanding"), 0);
    EXPECT_EQ(count("free_video"), 3);
    ndi_bridge_receiver_release(receiver);
}

TEST_F(NdiBridge, UnusableVideoFramesAreHandedBackExactlyOnce)
{
    struct Case {
        const char* name;
        std::uint32_t fourCC;
        int width, height, stride, nullData;
    };
    // Each case breaks one check. 255 is below 64 × 4 = 256, and sides must be 1 to 16384. 16384
    // rows of 65600 bytes make 1,074,790,400 bytes, just over 1 GiB, even though that stride on
    // its own is valid.
    const Case cases[] = {
        {"short stride", kFourCCBgra, 64, 4, 255, 0},
        {"zero width", kFourCCBgra, 0, 4, 0, 0},
        {"negative height", kFourCCBgra, 4, -1, 0, 0},
        {"side of 16385", kFourCCBgra, 16385, 1, 0, 0},
        {"over 1 GiB", kFourCCBgra, 16384, 16384, 65600, 0},
        {"no data", kFourCCBgra, 4, 4, 0, 1},
    };
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    std::int64_t freed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pushVideo("S", c.fourCC, c.width, c.height, c.stride, c.nullData);
        EXPECT_EQ(ndi_bridge_receiver_capture(receiver, 1000), nullptr);
        // A rejected frame is freed during the capture itself, once per push and never twice.
        EXPECT_EQ(count("free_video"), ++freed);
        EXPECT_EQ(count("video_outstanding"), 0);
    }
    EXPECT_EQ(count("double_free"), 0);
    ndi_bridge_receiver_release(receiver);
}

TEST_F(NdiBridge, OtherItemsGoBackThroughTheirOwnFreeMember)
{
    auto push = m_fake->fn<decltype(fake_ndi_push_item)>("fake_ndi_push_item");
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    // Audio and metadata go back through their own free members rather than the video one, and no
    // item type yields a buffer.
    for (std::int32_t type : {kFrameTypeAudio, kFrameTypeMetadata, kFrameTypeStatusChange, kFrameTypeError}) {
        push("S", type);
        EXPECT_EQ(ndi_bridge_receiver_capture(receiver, 1000), nullptr);
    }
    EXPECT_EQ(count("free_audio"), 1);
    EXPECT_EQ(count("free_metadata"), 1);
    EXPECT_EQ(count("free_video"), 0);
    EXPECT_EQ(count("captures"), 4);
    ndi_bridge_receiver_release(receiver);
}

TEST_F(NdiBridge, AnUnsupportedFourCCWarnsAtMostOncePerSecond)
{
    std::atomic<std::time_t> now{1000};
    // An injected clock lets the test move time in whole seconds without waiting.
    ndi_bridge_set_wall_clock([&] { return now.load(); });
    LogCapture log;
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    const std::uint32_t nv12 = fourCC('N', 'V', '1', '2');
    auto pushAndCapture = [&](int times) {
        for (int i = 0; i < times; ++i) {
            pushVideo("S", nv12, 4, 4, 0);
            EXPECT_EQ(ndi_bridge_receiver_capture(receiver, 1000), nullptr);
        }
    };
    pushAndCapture(100);
    now = 1001;
    pushAndCapture(3);
    const auto lines = log.linesAtLeast(spdlog::level::err);
    // 100 frames within second 1000 log one line and 3 frames within second 1001 log one more, yet
    // all 103 frames are still freed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Dropping unsupported NDI video FourCC 0x3231564e");
    EXPECT_EQ(lines[0].category, "Kelvarin");
    EXPECT_EQ(count("free_video"), 103);
    ndi_bridge_receiver_release(receiver);
    // Restores the default clock so later tests are unaffected.
    ndi_bridge_set_wall_clock(nullptr);
}

TEST_F(NdiBridge, ABufferKeepsItsReceiverAfterTheCreatorReleasedIt)
{
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    pushVideo("S", kFourCCBgra, 8, 8, 0);
    auto buffer = ndi_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(buffer, nullptr);
    ndi_bridge_receiver_release(receiver);
    // The creator's release alone does not destroy the receiver while a buffer still holds it.
    EXPECT_EQ(count("receivers_destroyed"), 0);
    EXPECT_EQ(buffer->row(7)[31], 0x55);
    buffer.reset();
    EXPECT_EQ(count("free_video"), 1);
    // Dropping the last buffer both frees its frame and destroys the receiver.
    EXPECT_EQ(count("receivers_destroyed"), 1);
}

TEST_F(NdiBridge, TheLastFrameHandsTheTeardownToTheReleaseHook)
{
    std::vector<std::function<void()>> handed;
    // The hook receives the teardown instead of running it, so the caller chooses the thread it
    // runs on.
    ndi_bridge_set_release_hook([&](std::function<void()> teardown) { handed.push_back(std::move(teardown)); });
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    pushVideo("S", kFourCCBgra, 8, 8, 0);
    auto buffer = ndi_bridge_receiver_capture(receiver, 1000);
    ndi_bridge_receiver_release(receiver);
    buffer.reset();
    EXPECT_EQ(count("free_video"), 1);
    // The frame is freed at once, but the receiver's destruction waits in the hook's queue.
    EXPECT_EQ(count("receivers_destroyed"), 0);
    ASSERT_EQ(handed.size(), 1u);

    // Running the handed teardown on another thread destroys the receiver there.
    std::thread elsewhere(handed.front());
    elsewhere.join();
    EXPECT_EQ(count("receivers_destroyed"), 1);

    // The creator's own last release tears down in place, hook or not.
    NdiBridgeReceiver* second = ndiReceiverCreate(runtime(), "S");
    ndi_bridge_receiver_release(second);
    EXPECT_EQ(count("receivers_destroyed"), 2);
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(NdiBridge, StatisticsComeFromTheRuntime)
{
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    m_fake->fn<decltype(fake_ndi_set_connections)>("fake_ndi_set_connections")(3);
    m_fake->fn<decltype(fake_ndi_set_dropped)>("fake_ndi_set_dropped")(7);
    EXPECT_EQ(ndi_bridge_receiver_connections(receiver), 3);
    EXPECT_EQ(ndi_bridge_receiver_dropped_frames(receiver), 7u);
    m_fake->fn<decltype(fake_ndi_set_dropped)>("fake_ndi_set_dropped")(-4);
    // A negative dropped count from the runtime is reported as zero.
    EXPECT_EQ(ndi_bridge_receiver_dropped_frames(receiver), 0u);
    ndi_bridge_receiver_release(receiver);
    EXPECT_EQ(ndi_bridge_receiver_connections(nullptr), 0);
}

TEST_F(NdiBridge, TheSendRecordFillsInDefaults)
{
    NdiBridgeSender* sender = ndiSenderCreate(runtime(), "Out");
    ASSERT_NE(sender, nullptr);
    // 7744 bytes per row leaves room for the padded stride of the second send.
    std::vector<std::uint8_t> pixels(7744 * 1080, 0x11);
    ndi_bridge_sender_send_bgra(sender, pixels.data(), 1920, 1080, 0, 0, 0);
    ndi_bridge_sender_send_bgra(sender, pixels.data(), 1920, 1080, 7744, 30, 1);
    // Null pixels and zero width are skipped without sending, so only the first two calls reach
    // the runtime.
    ndi_bridge_sender_send_bgra(sender, nullptr, 1920, 1080, 0, 30, 1);
    ndi_bridge_sender_send_bgra(sender, pixels.data(), 0, 1080, 0, 30, 1);
    ASSERT_EQ(count("frames_sent"), 2);
    auto sent = m_fake->fn<decltype(fake_ndi_sent)>("fake_ndi_sent");
    FakeSentFrame first{}, second{};
    sent(0, &first);
    sent(1, &second);
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    EXPECT_EQ(first.fourCC, kFourCCBgra);
    // A zero frame rate becomes 30000/1000, and a zero stride becomes 1920 × 4 = 7680.
    EXPECT_EQ(first.frameRateN, 30000);
    EXPECT_EQ(first.frameRateD, 1000);
    EXPECT_EQ(first.stride, 7680);
    EXPECT_FLOAT_EQ(first.aspect, 1920.0f / 1080.0f);
    EXPECT_EQ(first.frameFormatType, 1);
    // The bridge sets the timecode to INT64_MAX, the frame format type to 1 and the aspect to
    // width over height; none of these is a parameter.
    EXPECT_EQ(first.timecode, INT64_MAX);
    // The record points at the caller's pixels rather than at a copy.
    EXPECT_EQ(first.data, pixels.data());
    EXPECT_EQ(second.stride, 7744);
    EXPECT_EQ(second.frameRateN, 30);
    EXPECT_EQ(second.frameRateD, 1);
    ndi_bridge_sender_destroy(sender);
    EXPECT_EQ(count("senders_destroyed"), 1);
}

// Loads a fake runtime whose table has members missing. Creation still succeeds, but capture and
// send must not call through the gaps.
class NdiBridgeHoles : public NdiBridge {
protected:
    NdiBridgeHoles()
        : NdiBridge("ndi-holes")
    {
    }
};

TEST_F(NdiBridgeHoles, MissingMembersAreNeverCalled)
{
    NdiBridgeReceiver* receiver = ndiReceiverCreate(runtime(), "S");
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(ndi_bridge_receiver_capture(receiver, 1000), nullptr);
    // No capture call reached the runtime, so the missing member was skipped rather than called.
    EXPECT_EQ(count("captures"), 0);
    ndi_bridge_receiver_release(receiver);

    NdiBridgeSender* sender = ndiSenderCreate(runtime(), "Out");
    ASSERT_NE(sender, nullptr);
    std::uint8_t pixels[16]{};
    ndi_bridge_sender_send_bgra(sender, pixels, 2, 2, 0, 30, 1);
    EXPECT_EQ(count("frames_sent"), 0);
    ndi_bridge_sender_destroy(sender);
}

}  // namespace
}  // namespace kel::streams
