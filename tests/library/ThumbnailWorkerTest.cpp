/*
 * Tests ThumbnailWorker with a fake generator and a ManualExecutor in place of the main thread's
 * queue. Requests run on two worker threads, which call the generator and post their results to
 * the executor. Nothing is delivered until the test drains the executor; waitForPosted polls its
 * pending count to learn that the work is done. The fake counts calls by name and can hold image
 * requests until stop(), which lets the shutdown test catch requests while they run.
 */
#include "library/ThumbnailWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace kel::library {
namespace {

// Upper bound on every wait, so a broken worker fails the test instead of hanging it.
constexpr auto kHangGuard = 20s;

// Counts its calls by name; imageThumbnail can be held at a gate that stop()
// opens, as a real stop aborts running reads.
class FakeGenerator final : public ThumbnailGenerating {
public:
    // Echoes the frame's size so the test can tell that this frame reached the generator; a null
    // frame gives nothing.
    std::optional<QImage> thumbnail(std::shared_ptr<const PixelBuffer> frame, double, double) override
    {
        count("frame");
        return frame ? std::optional<QImage>(image(frame->width(), frame->height())) : std::nullopt;
    }
    std::optional<QImage> imageThumbnail(const std::filesystem::path&, double, double) override
    {
        count("image");
        std::unique_lock lock(m_mutex);
        // Blocks while holdImages is set, until stop() runs. The count above is taken first, so
        // waitForCalls sees the request as running while it is held here.
        m_changed.wait(lock, [this] { return !m_holdImages || m_stopped; });
        return image(8, 4);
    }
    std::optional<QImage> videoThumbnail(const std::filesystem::path&, double, double) override
    {
        count("video");
        return image(6, 4);
    }
    std::optional<QImage> shaderThumbnail(const std::filesystem::path&, double w, double h) override
    {
        count("shader");
        // Returns the box size it was asked for, which is how the test learns that the worker uses
        // 96 × 72.
        return image(static_cast<int>(w), static_cast<int>(h));
    }
    std::optional<VideoProbe> probeVideo(const std::filesystem::path&) override
    {
        count("probe");
        return VideoProbe{12.0, 25.0f};
    }
    void stop() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

    void holdImages()
    {
        std::lock_guard lock(m_mutex);
        m_holdImages = true;
    }
    // Returns true once `name` has at least `calls` calls, or false after kHangGuard. count
    // notifies the same condition variable, so each new call rechecks the predicate.
    bool waitForCalls(const std::string& name, int calls)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_calls[name] >= calls; });
    }
    std::map<std::string, int> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool stopped() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    static QImage image(int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    }
    void count(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        ++m_calls[name];
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_calls;
    bool m_holdImages = false;
    bool m_stopped = false;
};

struct ThumbnailWorkerTest : ::testing::Test {
    std::shared_ptr<FakeGenerator> generator = std::make_shared<FakeGenerator>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ThumbnailWorker worker{generator, executor, 2};

    // Waits until the workers have posted `count` results to the main thread.
    bool waitForPosted(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        // Polls every millisecond and reports whether the count was reached before the deadline.
        while (executor->pending() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return executor->pending() >= count;
    }
};

TEST_F(ThumbnailWorkerTest, EachKindGetsItsThumbnailOnTheMainThreadOnly)
{
    using rendering::MediaAsset;
    struct Case {
        MediaAsset asset;
        std::map<std::string, int> calls;  // cumulative
        std::optional<QSize> size;
        bool probed;
    };
    // One generator serves every case, so the counts add up. A video costs a thumbnail and a
    // probe, a shader gets the 96 × 72 box, and the NDI and OMT sources call nothing and get no
    // thumbnail.
    const Case cases[] = {
        {MediaAsset::image("/m/a.png"), {{"image", 1}}, QSize(8, 4), false},
        {MediaAsset::video("/m/b.mov"), {{"image", 1}, {"video", 1}, {"probe", 1}}, QSize(6, 4), true},
        {MediaAsset::shader("/m/c.fs"), {{"image", 1}, {"video", 1}, {"probe", 1}, {"shader", 1}}, QSize(96, 72),
         false},
        {MediaAsset::ndi("HOST (Cam)"), {{"image", 1}, {"video", 1}, {"probe", 1}, {"shader", 1}}, std::nullopt,
         false},
        {MediaAsset::omt("omt://host:6400"), {{"image", 1}, {"video", 1}, {"probe", 1}, {"shader", 1}},
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::optional<FileThumbnailResult> received;
        worker.makeFileThumbnail(c.asset, [&](FileThumbnailResult result) { received = std::move(result); });
        ASSERT_TRUE(waitForPosted(1));
        EXPECT_FALSE(received.has_value()) << "nothing arrives before the main thread runs it";
        executor->drain();
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(generator->calls(), c.calls);
        ASSERT_EQ(received->thumbnail.has_value(), c.size.has_value());
        if (c.size) {
            EXPECT_EQ(received->thumbnail->image().size(), *c.size);
            EXPECT_NE(received->thumbnail->pngData(), nullptr) << "the PNG is encoded on the worker";
        }
        ASSERT_EQ(received->probe.has_value(), c.probed);
        if (c.probed) {
            EXPECT_EQ(received->probe->duration, 12.0);
            EXPECT_EQ(received->probe->frameRate, 25.0f);
        }
    }
}

TEST_F(ThumbnailWorkerTest, ProbesAndFrameThumbnailsArriveOnTheMainThread)
{
    std::optional<std::optional<VideoProbe>> probe;
    worker.probeVideo("/m/clip.mov", [&](std::optional<VideoProbe> result) { probe = result; });
    auto frame = PixelBuffer::make(PixelFormat::bgra8, 10, 5);
    ASSERT_TRUE(frame.ok());
    std::optional<std::optional<Thumbnail>> thumbnail;
    worker.makeFrameThumbnail(std::move(frame.value()).publish(),
                              [&](std::optional<Thumbnail> result) { thumbnail = std::move(result); });
    ASSERT_TRUE(waitForPosted(2));
    // Both results are posted, but neither callback has run before the drain.
    EXPECT_FALSE(probe || thumbnail);
    executor->drain();
    ASSERT_TRUE(probe && *probe);
    EXPECT_EQ((*probe)->duration, 12.0);
    ASSERT_TRUE(thumbnail && *thumbnail);
    EXPECT_EQ((*thumbnail)->image().size(), QSize(10, 5));
    EXPECT_EQ(generator->calls(), (std::map<std::string, int>{{"probe", 1}, {"frame", 1}}));
}

TEST_F(ThumbnailWorkerTest, NothingArrivesAfterShutdown)
{
    // Held image requests block until stop(), which keeps both worker threads busy.
    generator->holdImages();
    int callbacks = 0;
    auto onResult = [&](FileThumbnailResult) { ++callbacks; };
    // Two workers: two requests run (held at the gate), the third waits.
    for (int i = 0; i < 3; ++i)
        worker.makeFileThumbnail(rendering::MediaAsset::image("/m/" + std::to_string(i) + ".png"), onResult);
    ASSERT_TRUE(generator->waitForCalls("image", 2));

    worker.shutdown();  // stops the generator, which lets the running two finish
    EXPECT_TRUE(generator->stopped());
    // The running requests finished and posted their results. (The queued one
    // may still have started between the generator's stop and the pool's.)
    EXPECT_GE(executor->pending(), 2u);
    executor->drain();
    // Results posted around shutdown still run as tasks, but none of them may reach the callback.
    EXPECT_EQ(callbacks, 0);

    // After shutdown, new requests post nothing and never reach the generator.
    worker.makeFileThumbnail(rendering::MediaAsset::video("/m/late.mov"), onResult);
    worker.probeVideo("/m/late.mov", [&](std::optional<VideoProbe>) { ++callbacks; });
    worker.shutdown();  // idempotent
    EXPECT_EQ(executor->drain(), 0u);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(generator->calls().count("video"), 0u);
}

}  // namespace
}  // namespace kel::library
