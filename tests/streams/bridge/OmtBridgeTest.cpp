/*
 * Drives the OMT bridge functions against a fake runtime loaded through the real loader. The
 * bridge copies received BGRA pixels into its own buffer only after checking stride, data length
 * and size. It also copies discovery addresses, so the caller gives them back through the bridge's
 * free. Tests push frames into the fake, capture, and read the fake's counters and captured log
 * lines; one test blocks the fake's receive to show that destroy waits for a capture in progress.
 */
#include "FakeRuntime.h"
#include "platform/LogCapture.h"
#include "streams/bridge/OmtBridgeOps.h"
#include "streams/bridge/OmtRuntimeLoader.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kel::streams {
namespace {

using namespace omtabi;
using test::FakeRuntime;
using test::runtimePath;

// A codec other than BGRA, which the bridge does not receive.
constexpr std::uint32_t kUyvy = 0x59565955;

class OmtBridge : public ::testing::Test {
protected:
    explicit OmtBridge(const char* variant = "omt-ok")
        : m_path(runtimePath(variant, "libomt.so"))
        , m_loader({})
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_loader.load(m_path.c_str())) << m_loader.status();
        m_fake = std::make_unique<FakeRuntime>(m_path);
        m_fake->fn<decltype(fake_omt_reset)>("fake_omt_reset")();
    }

    const OmtRuntimeFunctions& runtime() const { return *m_loader.runtime(); }
    std::int64_t count(const char* name) const { return m_fake->omtCount(name); }

    void pushVideo(const char* address, FakeVideoSpec spec)
    {
        m_fake->fn<decltype(fake_omt_push_video)>("fake_omt_push_video")(address, &spec);
    }

    // Builds a BGRA spec whose rows alternate 0xAA and 0x55 as read below; a stride or data length
    // of zero leaves that value unspecified.
    static FakeVideoSpec bgra(int width, int height, int stride = 0, int dataLength = 0, int flags = 0)
    {
        return FakeVideoSpec{std::uint32_t(kCodecBgra), width, height, stride, dataLength, flags, 0x55, 0xAA, 0};
    }

    std::string m_path;
    OmtRuntimeLoader m_loader;
    std::unique_ptr<FakeRuntime> m_fake;
};

TEST_F(OmtBridge, AddressesAreFreshCopiesGivenBackByFree)
{
    const char* listed[] = {"h1:6400 (A)", "h2:6400 (B)", "h3:6400 (C)"};
    m_fake->fn<decltype(fake_omt_set_addresses)>("fake_omt_set_addresses")(listed, 3);
    std::vector<char*> addresses(256, nullptr);
    // Three addresses land in a 256-slot array, and the remaining slots stay null.
    ASSERT_EQ(omtDiscoveryAddresses(runtime(), addresses.data(), 256), 3u);
    auto runtimePointer = m_fake->fn<decltype(fake_omt_address_pointer)>("fake_omt_address_pointer");
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(addresses[std::size_t(i)], listed[i]);
        EXPECT_NE(addresses[std::size_t(i)], runtimePointer(i));
    }
    EXPECT_EQ(addresses[3], nullptr);
    // Free is given the whole capacity and leaves each freed slot null.
    omt_bridge_free_addresses(addresses.data(), 256);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(addresses[std::size_t(i)], nullptr);
    EXPECT_EQ(omtDiscoveryAddresses(runtime(), addresses.data(), 0), 0u);
}

TEST_F(OmtBridge, FramesAreCopiedOnlyWhenTheirSizesHoldUp)
{
    struct Case {
        const char* name;
        FakeVideoSpec spec;
        bool copied;
    };
    // BGRA at 1280 wide needs 1280 × 4 = 5120 bytes per row and 5120 × 720 bytes in all. A stride
    // or data length below that is refused and zero means unspecified. A stride of 2147483647
    // across 16384 rows overflows the size, so that frame is refused too.
    const Case cases[] = {
        {"stride 0", bgra(1280, 720, 0), true},
        {"stride 5000", bgra(1280, 720, 5000), false},
        {"data length 1000", bgra(1280, 720, 0, 1000), false},
        {"data length 0", bgra(1280, 720, 0, 0), true},
        {"data length exact", bgra(1280, 720, 0, 5120 * 720), true},
        {"zero height", bgra(1280, 0), false},
        {"side of 16385", bgra(16385, 1), false},
        {"overflowing stride", bgra(16384, 16384, 2147483647), false},
        {"no data", FakeVideoSpec{std::uint32_t(kCodecBgra), 4, 4, 0, 0, 0, 0, 0, 1}, false},
    };
    OmtBridgeReceiver* receiver = omtReceiverCreate(runtime(), "h:6400 (A)");
    ASSERT_NE(receiver, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pushVideo("h:6400 (A)", c.spec);
        auto buffer = omt_bridge_receiver_capture(receiver, 1000);
        ASSERT_EQ(buffer != nullptr, c.copied);
        if (buffer) {
            EXPECT_EQ(buffer->format(), PixelFormat::bgra8);
            EXPECT_EQ(buffer->width(), 1280);
            EXPECT_EQ(buffer->bytesPerRow(), 5120u);
            // The last byte of the first row and the first byte of the last row show that every
            // row was copied.
            EXPECT_EQ(buffer->row(0)[5119], 0xAA);
            EXPECT_EQ(buffer->row(719)[0], 0x55);
        }
    }
    omt_bridge_receiver_destroy(receiver);
    EXPECT_EQ(count("receivers_destroyed"), 1);
}

TEST_F(OmtBridge, APaddedStrideIsCopiedRowByRowAndAlphaDecidesOpacity)
{
    OmtBridgeReceiver* receiver = omtReceiverCreate(runtime(), "A");
    // With stride 100 the second source row starts at byte 100, not 12, so reading 0x55 in row 1
    // shows the copy steps by the source stride.
    pushVideo("A", bgra(3, 2, 100, 0, 0));
    auto opaque = omt_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(opaque, nullptr);
    EXPECT_TRUE(opaque->opaque());
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(opaque->row(0)[x], 0xAA);
        EXPECT_EQ(opaque->row(1)[x], 0x55);
    }
    // Only the alpha flag makes the buffer non-opaque.
    pushVideo("A", bgra(3, 2, 0, 0, kVideoFlagAlpha));
    auto withAlpha = omt_bridge_receiver_capture(receiver, 1000);
    ASSERT_NE(withAlpha, nullptr);
    EXPECT_FALSE(withAlpha->opaque());
    omt_bridge_receiver_destroy(receiver);
}

TEST_F(OmtBridge, OtherCodecsGiveNothingAndOneWarningPerReceiver)
{
    LogCapture log;
    OmtBridgeReceiver* receiver = omtReceiverCreate(runtime(), "h:6400 (A)");
    for (int i = 0; i < 5; ++i) {
        pushVideo("h:6400 (A)", FakeVideoSpec{kUyvy, 64, 4, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(omt_bridge_receiver_capture(receiver, 1000), nullptr);
    }
    const auto lines = log.linesAtLeast(spdlog::level::warn);
    // Five dropped frames give a single warning for this receiver.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Dropping OMT video frames with codec 0x59565955 from h:6400 (A): only BGRA is received");
    omt_bridge_receiver_destroy(receiver);

    OmtBridgeReceiver* another = omtReceiverCreate(runtime(), "h:6400 (A)");
    pushVideo("h:6400 (A)", FakeVideoSpec{kUyvy, 64, 4, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(omt_bridge_receiver_capture(another, 1000), nullptr);
    // A new receiver warns again, since the once-only rule holds per receiver.
    EXPECT_EQ(log.linesAtLeast(spdlog::level::warn).size(), 2u);
    omt_bridge_receiver_destroy(another);
}

TEST_F(OmtBridge, DestroyWaitsForACaptureInProgress)
{
    // Closing the gate makes the fake's receive block until the gate is opened.
    m_fake->fn<decltype(fake_omt_receive_gate_close)>("fake_omt_receive_gate_close")();
    OmtBridgeReceiver* receiver = omtReceiverCreate(runtime(), "A");
    auto capture = std::async(std::launch::async, [&] { return omt_bridge_receiver_capture(receiver, 10); });
    // Waits until the capture thread is inside receive before starting destroy.
    ASSERT_TRUE(m_fake->fn<decltype(fake_omt_wait_receive_blocked)>("fake_omt_wait_receive_blocked")(10000));
    auto destroy = std::async(std::launch::async, [&] { omt_bridge_receiver_destroy(receiver); });
    // A destroy that did not wait would be done long before this.
    EXPECT_EQ(destroy.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(count("receivers_destroyed"), 0);
    // Opening the gate lets the capture return, and only then can destroy finish.
    m_fake->fn<decltype(fake_omt_receive_gate_open)>("fake_omt_receive_gate_open")();
    capture.get();
    destroy.get();
    EXPECT_EQ(count("receivers_destroyed"), 1);
}

TEST_F(OmtBridge, TheSendRecordFillsInDefaults)
{
    OmtBridgeSender* sender = omtSenderCreate(runtime(), "Out");
    ASSERT_NE(sender, nullptr);
    std::vector<std::uint8_t> pixels(7680 * 1080, 0x22);
    omt_bridge_sender_send_bgra(sender, pixels.data(), 1920, 1080, 0, 0, 0);
    ASSERT_EQ(count("frames_sent"), 1);
    FakeSentFrame frame{};
    m_fake->fn<decltype(fake_omt_sent)>("fake_omt_sent")(0, &frame);
    // Defaults from a call with stride 0 and rate 0/0: stride 1920 × 4 = 7680, data length 7680 ×
    // 1080, rate 30000/1000, aspect 1920/1080 ≈ 1.7777778, colour space 709 and timestamp -1.
    EXPECT_EQ(frame.type, 2);
    EXPECT_EQ(frame.timestamp, -1);
    EXPECT_EQ(frame.fourCC, std::uint32_t(kCodecBgra));
    EXPECT_EQ(frame.stride, 7680);
    EXPECT_EQ(frame.dataLength, 7680 * 1080);
    EXPECT_EQ(frame.frameRateN, 30000);
    EXPECT_EQ(frame.frameRateD, 1000);
    EXPECT_FLOAT_EQ(frame.aspect, 1.7777778f);
    EXPECT_EQ(frame.colorSpace, 709);
    EXPECT_EQ(frame.flags, 0);
    omt_bridge_sender_destroy(sender);
    EXPECT_EQ(count("senders_destroyed"), 1);
}

// Loads a fake runtime that lacks the send symbols.
class OmtBridgeNoSend : public OmtBridge {
protected:
    OmtBridgeNoSend()
        : OmtBridge("omt-nosend")
    {
    }
};

TEST_F(OmtBridgeNoSend, SayWhyNoSenderWasMade)
{
    LogCapture log;
    // Seeded with another value so the test sees the failure being overwritten.
    SenderFailure failure = SenderFailure::runtimeRefused;
    EXPECT_EQ(omtSenderCreate(runtime(), "Out", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::missingSendFunctions);
    const auto lines = log.linesAtLeast(spdlog::level::err);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "OMT runtime is missing send symbols");
    // With send symbols still missing, an empty name reports emptyName, so the name is checked
    // first.
    EXPECT_EQ(omtSenderCreate(runtime(), "", &failure), nullptr);
    EXPECT_EQ(failure, SenderFailure::emptyName);
}

}  // namespace
}  // namespace kel::streams
