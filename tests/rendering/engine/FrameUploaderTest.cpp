#include "UploadTestSources.h"

#include "platform/gfx/EglSurfacelessContext.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Renderer.h"
#include "platform/gfx/Texture.h"
#include "rendering/FrameUploader.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kel::test {
namespace {

using rendering::FrameUploader;

// Holds the upload thread inside chosen uploads until the test lets it go.
class UploadGate {
public:
    // Uploads numbered from 1; the ones listed stop at the gate.
    explicit UploadGate(std::vector<int> held)
        : m_held(std::move(held))
    {
    }

    FrameUploader::UploadHook hook()
    {
        return [this](const PixelBuffer&) {
            std::unique_lock lock(m_mutex);
            const int number = ++m_count;
            if (std::find(m_held.begin(), m_held.end(), number) == m_held.end())
                return;
            m_waiting = number;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_opened >= number; });
            m_waiting = 0;
        };
    }
    // True once upload `number` waits at the gate (hang guard: 20 s).
    bool waitUntilHeld(int number)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_waiting == number; });
    }
    void open(int number)
    {
        std::lock_guard lock(m_mutex);
        m_opened = std::max(m_opened, number);
        m_changed.notify_all();
    }

private:
    std::vector<int> m_held;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    int m_waiting = 0;
    int m_opened = 0;
};

// Polls a condition with a generous hang guard.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// GL texture names alive in the share group, counted over the low names
// (GL hands them out from 1 upwards).
int liveTextureNames()
{
    int count = 0;
    for (GLuint name = 1; name < 2048; ++name)
        count += glIsTexture(name) == GL_TRUE ? 1 : 0;
    return count;
}

class FrameUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = gfx::EglSurfacelessContext::create();
        m_renderer = std::make_unique<gfx::Renderer>(*m_context);
    }
    void TearDown() override
    {
        m_renderer.reset();
        m_uploader.reset();
        m_context.reset();
    }

    void makeUploader(FrameUploader::UploadHook hook = {})
    {
        m_uploader = std::make_unique<FrameUploader>(m_context->makeSharedContext(), *m_context, std::move(hook));
        m_renderer->setPreparedUploads(m_uploader.get());
    }
    void watch(std::vector<std::shared_ptr<StillVideoSource>> sources)
    {
        std::vector<FrameUploader::Source> watched;
        for (auto& source : sources)
            watched.push_back({source, nullptr});
        (void)m_uploader->watch(std::move(watched), 0.0);
    }
    // The renderer's BGRA bytes of `buffer` drawn at its own size.
    std::vector<std::uint8_t> drawn(const std::shared_ptr<const PixelBuffer>& buffer)
    {
        auto out = PixelBuffer::make(PixelFormat::bgra8, buffer->width(), buffer->height());
        EXPECT_TRUE(out.ok());
        const gfx::Rect bounds{0, 0, double(buffer->width()), double(buffer->height())};
        EXPECT_TRUE(m_renderer->readBGRA(gfx::Image::fromPixelBuffer(buffer), bounds, out.value()));
        const auto published = std::move(out.value()).publish();
        return packedBytes(*published);
    }

    std::unique_ptr<gfx::EglSurfacelessContext> m_context;
    std::unique_ptr<gfx::Renderer> m_renderer;
    std::unique_ptr<FrameUploader> m_uploader;
};

TEST_F(FrameUploaderTest, ARenderThatNeedsAnUploadUnderWayWaitsForItAndSamplesTheFinishedPixels)
{
    // The gate holds the upload after its texture exists and before a byte is
    // written: a texture handed over early would show up as wrong pixels.
    UploadGate gate({1});
    makeUploader(gate.hook());
    const auto frame = distinctiveFrame(64, 36, 1);
    auto source = std::make_shared<StillVideoSource>(frame);
    watch({source});
    ASSERT_TRUE(gate.waitUntilHeld(1));

    std::thread opener([&] {
        // Opens only once the render side is known to be waiting.
        EXPECT_TRUE(eventually([&] { return m_uploader->statistics().renderWaits == 1; }));
        gate.open(1);
    });
    const auto pixels = drawn(frame);
    opener.join();

    EXPECT_EQ(pixels, packedBytes(*frame));
    const auto uploads = m_uploader->statistics();
    EXPECT_EQ(uploads.uploads, 1u);
    EXPECT_EQ(uploads.taken, 1u);
    EXPECT_EQ(m_renderer->stats().uploads, 0u) << "the render thread uploaded it a second time";
    EXPECT_EQ(m_renderer->stats().preparedUploads, 1u);
    EXPECT_GT(m_renderer->stats().uploadWaitSeconds, 0.0);

    // The same buffer again: no upload anywhere.
    EXPECT_EQ(drawn(frame), packedBytes(*frame));
    EXPECT_EQ(m_uploader->statistics().uploads, 1u);
    EXPECT_EQ(m_renderer->stats().uploads, 0u);
}

TEST_F(FrameUploaderTest, AWaitingUploadReplacedByANewerFrameOfItsSourceIsDroppedAndCounted)
{
    UploadGate gate({1});
    makeUploader(gate.hook());
    const auto first = distinctiveFrame(32, 16, 1);
    const auto replaced = distinctiveFrame(32, 16, 2);
    const auto newest = distinctiveFrame(32, 16, 3);
    auto a = std::make_shared<StillVideoSource>(first);
    auto b = std::make_shared<StillVideoSource>(replaced);
    watch({a, b});
    // The thread is busy with a's frame; b's waits and is replaced meanwhile.
    ASSERT_TRUE(gate.waitUntilHeld(1));
    b->show(newest);
    gate.open(1);
    ASSERT_TRUE(eventually([&] { return m_uploader->statistics().uploads == 2; }));

    const auto uploads = m_uploader->statistics();
    EXPECT_EQ(uploads.dropped, 1u);
    EXPECT_EQ(drawn(newest), packedBytes(*newest));
    EXPECT_EQ(m_renderer->stats().uploads, 0u);
    // The replaced frame was never uploaded ahead: the render thread does it.
    EXPECT_EQ(drawn(replaced), packedBytes(*replaced));
    EXPECT_EQ(m_renderer->stats().uploads, 1u);
    EXPECT_EQ(m_uploader->statistics().uploads, 2u);
}

TEST_F(FrameUploaderTest, FramesFasterThanTheTicksCostTwoUploadsPerTickAndBoundedTextures)
{
    makeUploader();
    const int before = liveTextureNames();
    auto source = std::make_shared<StillVideoSource>(distinctiveFrame(32, 16, 0));
    watch({source});
    ASSERT_TRUE(eventually([&] { return m_uploader->statistics().uploads == 1; }));
    source->show(distinctiveFrame(33, 16, 1));
    ASSERT_TRUE(eventually([&] { return m_uploader->statistics().uploads == 2; }));
    // The tick's uploads are spent: each newer frame, of a new size every
    // time, waits and replaces the one waiting before it.
    source->show(distinctiveFrame(34, 16, 2));
    ASSERT_TRUE(eventually([&] { return m_uploader->statistics().waiting == 1; }));
    for (int i = 3; i < 10; ++i) {
        source->show(distinctiveFrame(32 + i, 16, i));
        ASSERT_TRUE(eventually([&] { return m_uploader->statistics().dropped == static_cast<std::uint64_t>(i - 2); }))
            << i;
        EXPECT_EQ(m_uploader->statistics().uploads, 2u) << i;
    }
    watch({source});  // the next tick: the newest frame goes up
    ASSERT_TRUE(eventually([&] { return m_uploader->statistics().uploads == 3; }));

    EXPECT_EQ(m_uploader->statistics().waiting, 0u);
    // The untaken textures of dead buffers are let go: one stays ready.
    EXPECT_TRUE(eventually([&] { return m_uploader->statistics().unused == 2; }));
    EXPECT_EQ(liveTextureNames(), before + 1);
}

TEST_F(FrameUploaderTest, ShutdownWithUploadsInFlightFreesEveryTextureOfTheUploadThread)
{
    const int before = liveTextureNames();
    UploadGate gate({3});
    makeUploader(gate.hook());
    const auto shown = distinctiveFrame(32, 16, 1);
    const auto ready = distinctiveFrame(32, 16, 2);
    const auto inFlight = distinctiveFrame(32, 16, 3);
    auto a = std::make_shared<StillVideoSource>(shown);
    auto b = std::make_shared<StillVideoSource>(ready);
    auto c = std::make_shared<StillVideoSource>(inFlight);
    watch({a, b, c});
    ASSERT_TRUE(gate.waitUntilHeld(3));
    // One texture taken and let go by the render side, one ready and never
    // taken, one upload held mid-way.
    EXPECT_EQ(drawn(shown), packedBytes(*shown));
    m_renderer.reset();
    EXPECT_GT(liveTextureNames(), before);

    std::atomic<bool> stopping{false};
    std::thread opener([&] {
        EXPECT_TRUE(eventually([&] { return stopping.load(); }));
        gate.open(3);
    });
    stopping = true;
    m_uploader.reset();  // joins the upload thread, which frees what it made
    opener.join();

    EXPECT_EQ(liveTextureNames(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace kel::test
