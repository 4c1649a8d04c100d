/*
 * Exercises NDIReceiver's capture loop in two ways. ScriptedNdiBackend is a backend whose captures
 * follow a script and can be held at a gate; the other path uses the process-wide NDI and OMT
 * bridges loaded from the ok bundle. The scripted tests pin the loop's pacing, its logging of
 * statistics, and that destruction waits for a pass in progress. The runtime tests check that the
 * newest frame is kept, that queue labels differ per receiver, that a held frame keeps its
 * receiver alive, and that each factory warns once per failing key.
 */
#include "TapFixture.h"
#include "platform/LogCapture.h"
#include "streams/NDIReceiver.h"
#include "streams/NDIReceiverFactory.h"
#include "streams/OMTReceiver.h"
#include "streams/OMTReceiverFactory.h"
#include "streams/bridge/NdiBridge.h"
#include "streams/bridge/OmtBridge.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace kel::streams {
namespace {

// Upper bound for every wait in this file, long enough that only a hang reaches it; eventually and
// both backend waits return false at that point instead of blocking forever.
constexpr auto kHangGuard = std::chrono::seconds(20);

// Waits for `condition` with a generous guard; true when it came.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // Polls once a millisecond; the condition is tested before the deadline, so one that already
    // holds returns true without sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Serves a script of capture results at once (null: an empty pass), then
// empty passes; records each capture and each back-off.
class ScriptedNdiBackend final : public NdiCaptureBackend {
public:
    // Any non-null handle will do: the address of m_token makes the create look successful, and no
    // method here reads through it.
    NdiBridgeReceiver* create(const std::string&) override { return reinterpret_cast<NdiBridgeReceiver*>(&m_token); }
    std::shared_ptr<const PixelBuffer> capture(NdiBridgeReceiver*, std::uint32_t timeoutMs) override
    {
        std::unique_lock lock(m_mutex);
        // Every capture asserts the loop's 100 ms timeout, so a changed timeout fails each
        // scripted test.
        EXPECT_EQ(timeoutMs, 100u);
        // Set and announced before waiting at the gate, so waitUntilBlocked can tell that a pass
        // is under way while the gate is closed.
        m_blocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_gateClosed; });
        m_blocked = false;
        std::shared_ptr<const PixelBuffer> frame;
        // Once the script is used up every pass is empty, so the loop keeps running and the pass
        // count keeps rising.
        if (!m_script.empty()) {
            frame = m_script.front();
            m_script.pop_front();
        }
        m_events.push_back(frame ? "frame" : "empty");
        // Counted and announced after the event is recorded, so when waitForPasses(n) returns, n
        // capture entries are already in m_events.
        ++m_passes;
        m_changed.notify_all();
        return frame;
    }
    std::int32_t connections(NdiBridgeReceiver*) override { return 0; }
    // A constant nonzero count; the statistics test expects only one dropped-frames line, which
    // shows the receiver logs only on change.
    std::uint64_t droppedFrames(NdiBridgeReceiver*) override { return 5; }
    void release(NdiBridgeReceiver*) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back("release");
    }
    // Records the pause instead of sleeping, so the loop goes on at once and pause lengths can be
    // asserted exactly.
    void backOff(std::chrono::milliseconds duration, InterruptibleWait&) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back("wait " + std::to_string(duration.count()));
    }

    void script(std::deque<std::shared_ptr<const PixelBuffer>> frames)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(frames);
    }
    void closeGate()
    {
        std::lock_guard lock(m_mutex);
        m_gateClosed = true;
    }
    void openGate()
    {
        std::lock_guard lock(m_mutex);
        m_gateClosed = false;
        m_changed.notify_all();
    }
    bool waitForPasses(int passes)
    {
        std::unique_lock lock(m_mutex);
        // Returns false if the guard runs out first, which the tests turn into an assertion
        // failure instead of a hang.
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_passes >= passes; });
    }
    bool waitUntilBlocked()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_blocked; });
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    int m_token = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<const PixelBuffer>> m_script;
    std::vector<std::string> m_events;
    int m_passes = 0;
    bool m_gateClosed = false;
    bool m_blocked = false;
};

TEST(NDIReceiverLoop, BacksOffAfterAQuickEmptyPassOnly)
{
    ScriptedNdiBackend backend;
    auto frame = test::filledFrame(4, 4, 1);
    // Frame, empty, empty, frame, empty, frame, then empty forever; twelve passes cover all three
    // frames plus at least nine empty passes.
    backend.script({frame, nullptr, nullptr, frame, nullptr, frame});
    auto receiver = NDIReceiver::create("S", backend);
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(backend.waitForPasses(12));
    receiver.reset();
    const auto events = backend.events();
    // A loaded machine may make an empty pass slow enough to skip its pause,
    // but a pause never follows a frame and is always 10 ms.
    int waits = 0;
    // Starts at 1 so each wait can be compared with the event just before it.
    for (std::size_t i = 1; i < events.size(); ++i) {
        if (events[i].rfind("wait", 0) != 0)
            continue;
        ++waits;
        EXPECT_EQ(events[i], "wait 10");
        EXPECT_EQ(events[i - 1], "empty") << "at event " << i;
    }
    EXPECT_GT(waits, 0);
    // Exactly the three scripted frames, since the script is never refilled.
    EXPECT_EQ(std::count(events.begin(), events.end(), "frame"), 3);
    EXPECT_EQ(events.back(), "release");
}

TEST(NDIReceiverLoop, LogsStatisticsOnlyWhenTheyChange)
{
    LogCapture log;
    ScriptedNdiBackend backend;
    auto receiver = NDIReceiver::create("Cam", backend);
    // The backend always reports 0 connections and 5 dropped frames, so after four passes one line
    // of each is expected: connections at info level, drops at error level.
    ASSERT_TRUE(backend.waitForPasses(4));
    receiver.reset();
    const auto lines = log.linesOf("NDIReceiver");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "NDI source Cam connection count: 0");
    EXPECT_EQ(lines[0].level, spdlog::level::info);
    EXPECT_EQ(lines[1].text, "NDI source Cam dropped frames: 5");
    EXPECT_EQ(lines[1].level, spdlog::level::err);
}

TEST(NDIReceiverLoop, DestroyingWaitsForThePassInProgress)
{
    ScriptedNdiBackend backend;
    backend.closeGate();
    auto receiver = NDIReceiver::create("S", backend);
    ASSERT_TRUE(backend.waitUntilBlocked());
    // Reset runs on another thread and must still be pending after 100 ms; once the gate opens,
    // the single pass finishes and release follows, giving exactly two events.
    auto destroyed = std::async(std::launch::async, [&] { receiver.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    backend.openGate();
    destroyed.get();
    const auto events = backend.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "empty");
    EXPECT_EQ(events[1], "release");
}

// The process-wide bridges, loaded from the bundle as discovery loads them in
// the application.
class ReceiversOverTheRuntime : public test::OkBundle {
protected:
    void SetUp() override
    {
        test::OkBundle::SetUp();
        ASSERT_TRUE(ndi_bridge_load(test::bundleRuntimePath("libndi.so").c_str()));
        ASSERT_TRUE(omt_bridge_load(test::bundleRuntimePath("libomt.so").c_str()));
    }
};

TEST_F(ReceiversOverTheRuntime, TheNewestFrameIsKeptAndTheQueueLabelIsUnique)
{
    auto ndiReceiver = NDIReceiver::create("SRC");
    auto omtReceiver = OMTReceiver::create("host:6400 (SRC)");
    ASSERT_NE(ndiReceiver, nullptr);
    ASSERT_NE(omtReceiver, nullptr);
    EXPECT_EQ(ndiReceiver->latestPixelBuffer(), nullptr);
    const FakeVideoSpec spec{0x41524742, 16, 4, 0, 0, 0, 0x33, 0x77, 0};
    ndi().fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video")("SRC", &spec);
    omt().fn<decltype(fake_omt_push_video)>("fake_omt_push_video")("host:6400 (SRC)", &spec);
    // Each receiver captures on its own thread, so the test polls until both hold a frame.
    ASSERT_TRUE(eventually([&] { return ndiReceiver->latestPixelBuffer() && omtReceiver->latestPixelBuffer(); }));
    for (auto frame : {ndiReceiver->takeLatestPixelBuffer(), omtReceiver->takeLatestPixelBuffer()}) {
        EXPECT_EQ(frame->width(), 16);
        EXPECT_EQ(frame->row(0)[0], 0x77);
        // A 16-wide row is 64 bytes, so byte 63 of row 3 is the last byte of the last row.
        EXPECT_EQ(frame->row(3)[63], 0x33);
    }

    const std::string& label = ndiReceiver->captureQueueLabel();
    // The prefix is followed by exactly 36 characters, and the next check shows none of them is a
    // lowercase a–f letter.
    ASSERT_EQ(label.size(), std::string("kel.ndi.receiver.").size() + 36);
    EXPECT_EQ(label.rfind("kel.ndi.receiver.", 0), 0u);
    EXPECT_EQ(label.find_first_of("abcdef", std::string("kel.ndi.receiver.").size()), std::string::npos);
    EXPECT_EQ(omtReceiver->captureQueueLabel().rfind("kel.omt.receiver.", 0), 0u);
    // A second receiver for the same source gets another label, so labels belong to receivers, not
    // sources.
    EXPECT_NE(NDIReceiver::create("SRC")->captureQueueLabel(), label);

    ndiReceiver.reset();
    omtReceiver.reset();
    // Two NDI receivers are gone: the temporary from the label comparison and this one.
    EXPECT_EQ(ndi().ndiCount("receivers_destroyed"), 2);
    EXPECT_EQ(ndi().ndiCount("video_outstanding"), 0);
    EXPECT_EQ(omt().omtCount("receivers_destroyed"), 1);
}

TEST_F(ReceiversOverTheRuntime, AFrameHeldByAReaderOutlivesItsReceiver)
{
    auto receiver = NDIReceiver::create("SRC");
    ASSERT_NE(receiver, nullptr);
    const FakeVideoSpec spec{0x41524742, 8, 2, 0, 0, 0, 0x44, 0x44, 0};
    ndi().fn<decltype(fake_ndi_push_video)>("fake_ndi_push_video")("SRC", &spec);
    ASSERT_TRUE(eventually([&] { return receiver->latestPixelBuffer() != nullptr; }));
    auto held = receiver->latestPixelBuffer();
    receiver.reset();
    EXPECT_EQ(ndi().ndiCount("receivers_destroyed"), 0);
    // 8 pixels of 4 bytes make 32-byte rows, so byte 31 of row 1 is the very last byte of the
    // frame.
    EXPECT_EQ(held->row(1)[31], 0x44);
    held.reset();
    // The receiver is destroyed only when the last frame holder lets go, and that frame is freed
    // exactly once.
    EXPECT_EQ(ndi().ndiCount("receivers_destroyed"), 1);
    EXPECT_EQ(ndi().ndiCount("free_video"), 1);
}

TEST_F(ReceiversOverTheRuntime, AFailedCreationIsReportedOncePerKey)
{
    LogCapture log;
    // Every receiver creation now fails; three tries per key give one warning for A under each
    // runtime plus one for the new key B, three in all.
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("receiver", 1);
    omt().fn<decltype(fake_omt_fail)>("fake_omt_fail")("receiver", 1);
    NDIReceiverFactory ndiFactory;
    OMTReceiverFactory omtFactory;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ndiFactory("A"), nullptr);
        EXPECT_EQ(omtFactory("h:1 (A)"), nullptr);
    }
    EXPECT_EQ(ndiFactory("B"), nullptr);
    auto warnings = log.linesAtLeast(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].text, "The NDI runtime could not create a receiver for \"A\".");
    EXPECT_EQ(warnings[1].text, "The OMT runtime could not create a receiver for \"h:1 (A)\".");
    EXPECT_EQ(warnings[2].text, "The NDI runtime could not create a receiver for \"B\".");

    // Once a receiver for the key is made, a later failure is worth a line again.
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("receiver", 0);
    // A success clears the key's reported state, so the next failure for A logs a fourth warning.
    EXPECT_NE(ndiFactory("A"), nullptr);
    ndi().fn<decltype(fake_ndi_fail)>("fake_ndi_fail")("receiver", 1);
    EXPECT_EQ(ndiFactory("A"), nullptr);
    EXPECT_EQ(log.linesAtLeast(spdlog::level::warn).size(), 4u);
}

}  // namespace
}  // namespace kel::streams
