/*
 * Tests ImageCache, which decodes picture files on a worker pool, uploads them into textures and
 * hands them to layers by path. Asking for an uncached path returns no image and starts a decode,
 * so decoded() asks again after each waitForDecodes until the picture appears or nothing is
 * decoding. trim() ends a composition round. It drops entries beyond 32 or beyond the byte budget,
 * least recently used first, but keeps pictures asked for in that round, and it stops decodes not
 * asked for in that round. The tests inject decoders that count their calls, block until stopped,
 * or ask to be admitted against the budget, and a manual clock that checks the retry delay after a
 * failed decode.
 */
#include "rendering/ImageCache.h"

#include "platform/LogCapture.h"
#include "platform/WorkerPool.h"
#include "platform/gfx/Texture.h"
#include "support/GlTestFixture.h"
#include "support/TempDir.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <chrono>
#include <fstream>

namespace kel::rendering {
namespace {

using gfx::Image;
using kel::test::expectColorNear;

class ImageCacheTest : public kel::test::GlTestFixture {
protected:
    void SetUp() override
    {
        GlTestFixture::SetUp();
        // Wraps the real file decoder so m_decodes counts how many decodes ran.
        m_cache = std::make_unique<ImageCache>(context(), m_clock, m_decoding,
                                               [this](const std::filesystem::path& path, int side) {
                                                   ++m_decodes;
                                                   return images::ImageFileDecoder::decode(path, side);
                                               });
    }
    void TearDown() override
    {
        // The cache goes first, while the pool it posts decodes to is still running, and the pool
        // is shut down after it.
        m_cache.reset();
        m_decoding.shutdown();
        GlTestFixture::TearDown();
    }

    // What a layer gets once the decode it starts has finished and the
    // picture is uploaded (none at the first request, unless cached).
    static Image decoded(ImageCache& cache, const std::filesystem::path& path)
    {
        Image image = cache.image(path);
        // At most 100 rounds, ended early by a picture or by nothing left decoding, as after a
        // failed decode. A large picture needs two waits: one for its decode and one for its
        // upload.
        for (int step = 0; step < 100 && !image && cache.decoding(); ++step) {
            EXPECT_TRUE(cache.waitForDecodes(std::chrono::seconds(30)));
            image = cache.image(path);
        }
        return image;
    }
    Image decoded(const std::filesystem::path& path) { return decoded(*m_cache, path); }

    // A 4 × 4 PNG, the top row `top`, the rest `rest`.
    std::filesystem::path writePng(const std::string& name, QColor top, QColor rest)
    {
        // Row y = 0 of the QImage is the picture's top row.
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(rest);
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, 0, top);
        const auto path = m_dir.path() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
        return path;
    }

    // Starts at 100 s and only moves when a test calls advance.
    ManualMediaClock m_clock{100};
    kel::test::TempDir m_dir;
    // A single worker, so decodes run one after another.
    WorkerPool m_decoding{"test.pictures", 1};
    std::atomic<int> m_decodes = 0;
    std::unique_ptr<ImageCache> m_cache;
};

TEST_F(ImageCacheTest, PngLayerKeepsItsTopRowUp)
{
    const auto path = writePng("top.png", Qt::red, Qt::blue);
    EXPECT_TRUE(m_cache->image(path).isNone()) << "the first request only starts the decode";
    EXPECT_TRUE(m_cache->decoding());
    const Image image = decoded(path);
    EXPECT_FALSE(m_cache->decoding());
    ASSERT_FALSE(image.isNone());
    EXPECT_EQ(image.extent(), (gfx::Rect{0, 0, 4, 4}));
    const auto pixels = read(image, {0, 0, 4, 4});
    expectColorNear(pixels.at(1, 0), {1, 0, 0, 1}, 1e-3, "top row");
    expectColorNear(pixels.at(1, 3), {0, 0, 1, 1}, 1e-3, "bottom row");
}

// 1 × 1 pictures from a decoder that counts its calls.
class CountedPictures {
public:
    // Every path decodes to one white pixel, even a path with no file.
    ImageCache::Decoder decoder()
    {
        return [this](const std::filesystem::path&, int) -> Result<images::DecodedImage> {
            ++decodes;
            return images::DecodedImage{1, 1, {255, 255, 255, 255}};
        };
    }
    std::atomic<int> decodes = 0;
};

TEST_F(ImageCacheTest, KeepsThe32MostRecentlyUsed)
{
    CountedPictures pictures;
    ImageCache cache(context(), m_clock, m_decoding, pictures.decoder());
    // Each path gets its own round, so after every trim path 0 is the least recently used.
    for (int i = 0; i < 33; ++i) {
        ASSERT_FALSE(decoded(cache, "/nowhere/" + std::to_string(i) + ".png").isNone());
        cache.trim();
    }
    cache.trim();
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_EQ(pictures.decodes.load(), 33);
    // 32 pictures stay after 33 rounds, so path 0 was the one dropped. Asking for it again returns
    // none and starts a 34th decode.
    EXPECT_FALSE(cache.image("/nowhere/32.png").isNone());
    EXPECT_FALSE(cache.image("/nowhere/1.png").isNone()) << "recent entries stay";
    EXPECT_TRUE(cache.image("/nowhere/0.png").isNone()) << "the first path was dropped and decodes again";
    EXPECT_TRUE(cache.waitForDecodes(std::chrono::seconds(30)));
    EXPECT_EQ(pictures.decodes.load(), 34);
}

// Pictures of 64 × 64 (16 KiB decoded) or, for paths starting "/big", of
// 128 × 128 (64 KiB), against a budget of three small ones.
TEST_F(ImageCacheTest, DecodedBytesAreBoundedButAPictureOnALayerIsNeverDropped)
{
    // 64 × 64 × 4 = 16384 bytes, so the budget is 49152 bytes.
    constexpr std::uint64_t kSmall = 64 * 64 * 4;
    std::atomic<int> decodes = 0;
    ImageCache cache(context(), m_clock, m_decoding,
                     [&](const std::filesystem::path& path, int) -> Result<images::DecodedImage> {
                         ++decodes;
                         const int side = path.native().starts_with("/big") ? 128 : 64;
                         return images::DecodedImage{side, side, std::vector<std::uint8_t>(side * side * 4, 255)};
                     },
                     3 * kSmall);
    // One composition per step: the pictures asked for, then the trim.
    const auto compose = [&](std::initializer_list<const char*> paths) {
        for (const char* path : paths)
            EXPECT_FALSE(decoded(cache, path).isNone()) << path;
        cache.trim();
    };

    compose({"/a.png"});
    compose({"/b.png"});
    compose({"/c.png"});
    EXPECT_EQ(cache.bytes(), 3 * kSmall);
    // d brings the total to four small pictures, so a, the least recently used, goes.
    compose({"/d.png"});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.bytes(), 3 * kSmall) << "the least recently used went";
    EXPECT_TRUE(cache.image("/a.png").isNone()) << "a was dropped";
    // The request for a at 738 started a decode. This trim ends the round it was asked in, so it
    // keeps running. The next trim has no request for it and stops it.
    cache.trim();
    EXPECT_TRUE(cache.decoding());
    cache.trim();
    EXPECT_FALSE(cache.decoding()) << "a composition without a dropped its new decode";

    // Alone beyond the budget, on a layer: kept while it is asked for.
    compose({"/big.png"});
    // big.png is 128 × 128 × 4 = 65536 bytes, 4 kSmall, which is over the budget on its own. It
    // stays because it was asked for in this round, and every other entry was dropped.
    EXPECT_EQ(cache.size(), 1u) << "everything else made room";
    EXPECT_EQ(cache.bytes(), 4 * kSmall);
    compose({"/big.png"});
    // e adds 1 kSmall while big is still asked for, so 5 kSmall are kept over the 3 kSmall budget.
    compose({"/big.png", "/e.png"});
    EXPECT_EQ(cache.bytes(), 5 * kSmall) << "both on layers: kept beyond the budget";
    const int before = decodes.load();
    compose({"/big.png", "/e.png"});
    EXPECT_EQ(decodes.load(), before) << "neither decoded again";
    // Only e is asked for, so big, over the budget and not on a layer, goes.
    compose({"/e.png"});
    EXPECT_EQ(cache.size(), 1u) << "the big picture went once off its layer";
    EXPECT_EQ(cache.bytes(), kSmall);
}

TEST_F(ImageCacheTest, ALargePictureGoesUpOffTheTickIntoTheRightRows)
{
    // 2048 × 4096: two bands of 2048 rows, more than a tick may make; the
    // upper band red, the lower blue.
    constexpr int kWidth = 2048;
    constexpr int kHeight = 4096;
    // One band is 2048 × 4 × 2048 bytes, half of the 32 MiB picture, so the upload takes two
    // bands.
    static_assert(ImageCache::kUploadBandBytes == std::size_t(kWidth) * 4 * kHeight / 2);
    ImageCache cache(context(), m_clock, m_decoding, [](const std::filesystem::path&, int) {
        // RGBA bytes: the first half of the buffer (the upper rows) is red, the second half blue,
        // and green stays 0.
        images::DecodedImage picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
            const bool upper = i < picture.rgba.size() / 2;
            picture.rgba[i] = upper ? 255 : 0;
            picture.rgba[i + 2] = upper ? 0 : 255;
            picture.rgba[i + 3] = 255;
        }
        return Result<images::DecodedImage>(std::move(picture));
    });
    // The rest of the test expects uploads to happen off the tick.
    ASSERT_TRUE(cache.uploadsOffTheTick());
    const std::uint64_t madeBefore = gfx::Texture::bytesMadeOnThisThread();
    EXPECT_TRUE(cache.image("/tall.png").isNone());
    EXPECT_TRUE(cache.loading("/tall.png")) << "being decoded";
    EXPECT_FALSE(cache.loading("/wide.png")) << "never asked for";
    // This wait ends the decode only, so the picture is not there yet.
    ASSERT_TRUE(cache.waitForDecodes(std::chrono::seconds(30)));
    EXPECT_TRUE(cache.image("/tall.png").isNone()) << "decoded; its upload only starts";
    EXPECT_TRUE(cache.decoding());
    EXPECT_TRUE(cache.loading("/tall.png")) << "being uploaded";
    // 2 × 2048 × 4096 × 4 bytes: the decoded pixels and the texture they become.
    EXPECT_EQ(cache.bytesInFlight(), 2u * kWidth * kHeight * 4) << "the pixels and the texture to be";
    ASSERT_TRUE(cache.waitForDecodes(std::chrono::seconds(30)));
    const Image picture = cache.image("/tall.png");
    ASSERT_FALSE(picture.isNone()) << "the fence has passed";
    EXPECT_FALSE(cache.decoding());
    EXPECT_FALSE(cache.loading("/tall.png"));
    EXPECT_EQ(cache.bytesInFlight(), 0u);
    EXPECT_EQ(cache.bytes(), std::uint64_t(kWidth) * kHeight * 4);
    // The per-thread texture counter is unchanged, so the texture was made on another thread.
    EXPECT_EQ(gfx::Texture::bytesMadeOnThisThread(), madeBefore) << "no texture made on this thread";
    EXPECT_EQ(picture.extent(), (gfx::Rect{0, 0, kWidth, kHeight}));
    // Read rectangles count rows from the bottom, so y = kHeight - 2 covers the picture's top rows
    // (red) and y = 0 its bottom rows (blue). The two reads at kHeight / 2 check the rows on each
    // side of the band boundary.
    expectColorNear(read(picture, {0, kHeight - 2, 2, 2}).at(0, 0), {1, 0, 0, 1}, 1e-3, "top rows");
    expectColorNear(read(picture, {0, kHeight / 2, 2, 2}).at(0, 1), {1, 0, 0, 1}, 1e-3, "last row of the upper band");
    expectColorNear(read(picture, {0, kHeight / 2 - 2, 2, 2}).at(0, 0), {0, 0, 1, 1}, 1e-3,
                    "first row of the lower band");
    expectColorNear(read(picture, {kWidth - 2, 0, 2, 2}).at(0, 0), {0, 0, 1, 1}, 1e-3, "bottom rows");
}

// A decode that checks its stop between "rows" for at most a minute.
class StoppableDecodes {
public:
    // Signals `started`, checks for a stop every millisecond for up to 60 s, then reports in
    // `ended` whether it saw the stop. It always returns an error.
    ImageCache::Decoder decoder()
    {
        return [this](const std::filesystem::path&, int, const images::DecodeControl& control)
                   -> Result<images::DecodedImage> {
            started.set_value();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!control.stopRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended.set_value(control.stopRequested());
            return Error{"stopped"};
        };
    }
    // Each promise can be set only once, so each StoppableDecodes serves a single decode.
    std::promise<void> started;
    std::promise<bool> ended;  // true when it saw the stop
};

TEST_F(ImageCacheTest, ADecodeNobodyWantsStopsWhileItRuns)
{
    enum class Unwanted { aRoundWithoutRequest, theCacheGone };
    for (const Unwanted unwanted : {Unwanted::aRoundWithoutRequest, Unwanted::theCacheGone}) {
        SCOPED_TRACE(unwanted == Unwanted::aRoundWithoutRequest ? "a round without request" : "the cache gone");
        StoppableDecodes decodes;
        auto cache = std::make_unique<ImageCache>(context(), m_clock, m_decoding, decodes.decoder());
        EXPECT_TRUE(cache->image("/slow.png").isNone());
        ASSERT_EQ(decodes.started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        if (unwanted == Unwanted::aRoundWithoutRequest) {
            cache->trim();  // the round it was asked in
            EXPECT_TRUE(cache->decoding());
            cache->trim();
            EXPECT_FALSE(cache->decoding());
        } else {
            // Destroying the cache must also stop its running decode.
            cache.reset();
        }
        auto ended = decodes.ended.get_future();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_TRUE(ended.get()) << "stopped, not run to its end";
        // The worker has left the decoder before `decodes` goes.
        std::promise<void> drained;
        // The pool has one worker that runs tasks in order, so this task runs only after the
        // decoder has returned.
        ASSERT_TRUE(m_decoding.post([&] { drained.set_value(); }));
        ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
}

// 64 × 64 pictures whose decodes ask to be admitted; "/first.png" is held
// after its admission until released (at most a minute).
class AdmittedDecodes {
public:
    // The decode asks whether its 64 × 64 picture fits the budget, records the answer for its
    // path, and wakes waiters. An admitted first.png then holds its worker until release() or 60
    // s.
    ImageCache::Decoder decoder()
    {
        return [this](const std::filesystem::path& path, int, const images::DecodeControl& control)
                   -> Result<images::DecodedImage> {
            const bool first = path == "/first.png";
            // Asked before the lock is taken, so it never waits on this object's mutex.
            const bool admitted = control.admits(64, 64);
            {
                std::unique_lock lock(mutex);
                (first ? firstAdmissions : secondAdmissions).push_back(admitted);
                changed.notify_all();
                if (first && admitted)
                    changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            }
            if (!admitted)
                return Error{"held back"};
            return images::DecodedImage{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)};
        };
    }
    // Waits under the mutex, up to 30 s, and returns false if the condition still fails.
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), condition);
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> firstAdmissions;
    std::vector<bool> secondAdmissions;
    bool released = false;
};

TEST_F(ImageCacheTest, DecodesInFlightCountAgainstTheBudgetAndOneThatWouldPassItIsHeldBack)
{
    constexpr std::uint64_t kPicture = 64 * 64 * 4;
    // 32768 bytes in flight against a budget of 49152, so a second picture in flight (65536) would
    // pass it.
    constexpr std::uint64_t kInFlight = 2 * kPicture;  // the pixels and the texture to be
    AdmittedDecodes decodes;
    // Declared before the cache so that it is destroyed after it.
    WorkerPool twoWorkers("test.pictures.2", 2);  // outlives the cache
    {
        ImageCache cache(context(), m_clock, twoWorkers, decodes.decoder(), kInFlight + kPicture);
        EXPECT_TRUE(cache.image("/first.png").isNone());
        ASSERT_TRUE(decodes.waitFor([&] { return decodes.firstAdmissions.size() == 1; }));
        EXPECT_EQ(cache.bytesInFlight(), kInFlight);

        EXPECT_TRUE(cache.image("/second.png").isNone());
        ASSERT_TRUE(decodes.waitFor([&] { return decodes.secondAdmissions.size() == 1; }));
        EXPECT_FALSE(decodes.secondAdmissions[0]) << "two in flight would pass the budget";
        // Its answer is in once the free worker runs the next task.
        std::promise<void> drained;
        // One worker is held by first.png, so this task runs on the other one, after the refused
        // decode has finished.
        ASSERT_TRUE(twoWorkers.post([&] { drained.set_value(); }));
        ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Three rounds ask for both pictures, which keeps both wanted without retrying the refused
        // decode.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(cache.image("/second.png").isNone());
            cache.image("/first.png");
            cache.trim();
        }
        EXPECT_EQ(cache.bytesInFlight(), kInFlight) << "the held-back decode holds nothing";
        {
            std::lock_guard lock(decodes.mutex);
            EXPECT_EQ(decodes.secondAdmissions.size(), 1u) << "not tried again while the first is in flight";
        }

        // Once first.png finishes and its in-flight bytes are freed, second.png's next decode is
        // admitted.
        decodes.release();
        EXPECT_FALSE(decoded(cache, "/first.png").isNone());
        EXPECT_FALSE(decoded(cache, "/second.png").isNone()) << "started again once the first was in";
        EXPECT_EQ(cache.bytesInFlight(), 0u);
        EXPECT_EQ(cache.bytes(), 2 * kPicture);
        std::lock_guard lock(decodes.mutex);
        EXPECT_EQ(decodes.secondAdmissions, (std::vector<bool>{false, true}));
    }
    decodes.release();
    twoWorkers.shutdown();
}

TEST_F(ImageCacheTest, CachedImageIsKeptWhenTheFileChanges)
{
    const auto path = writePng("kept.png", Qt::red, Qt::red);
    const Image first = decoded(path);
    writePng("kept.png", Qt::green, Qt::green);
    const Image second = m_cache->image(path);
    // The cached entry is not checked against the file again: it is the same image from one
    // decode, still red.
    EXPECT_TRUE(second.sameAs(first));
    EXPECT_EQ(m_decodes.load(), 1);
    expectColorNear(read(second, {0, 0, 4, 4}).at(2, 2), {1, 0, 0, 1}, 1e-3);
}

TEST_F(ImageCacheTest, FailedDecodeIsReportedOnceAndRetriedOnlyAfterTwoSecondsOrAChange)
{
    LogCapture log;
    const auto path = m_dir.path() / "later.png";
    // No file exists at this path, so the decode fails and there is no image.
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 1);
    EXPECT_FALSE(m_cache->decoding()) << "the failure was taken";
    EXPECT_FALSE(m_cache->loading(path)) << "a failed picture is not loading";
    // The clock reads 101.9, within 2 s of the failure at 100, so no new decode starts.
    m_clock.advance(1.9);
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 1) << "not again within 2 s";
    // The clock reads 102.1, past 2 s, so a second decode runs, and it fails again without a
    // second log line.
    m_clock.advance(0.2);
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 2) << "again after 2 s";
    EXPECT_EQ(log.linesOf("LayerCompositor").size(), 1u) << "one line per path and reason";

    // A file that now exists is decoded at once, without waiting out the delay.
    writePng("later.png", Qt::red, Qt::red);
    EXPECT_FALSE(decoded(path).isNone()) << "a file that appears is decoded at once";
    EXPECT_EQ(m_decodes.load(), 3);

    // A corrupt file becomes readable: the new size makes it decode at once.
    const auto broken = m_dir.path() / "broken.png";
    // The first request decodes and fails, and the second, within 2 s, does not decode again,
    // which makes four decodes. The valid PNG then decodes at once as the fifth. The new path's
    // failure adds the second log line.
    std::ofstream(broken) << "not a png";
    EXPECT_TRUE(decoded(broken).isNone());
    EXPECT_TRUE(decoded(broken).isNone());
    EXPECT_EQ(m_decodes.load(), 4);
    writePng("broken.png", Qt::blue, Qt::blue);
    EXPECT_FALSE(decoded(broken).isNone());
    EXPECT_EQ(m_decodes.load(), 5);
    EXPECT_EQ(log.linesOf("LayerCompositor").size(), 2u);
}

}  // namespace
}  // namespace kel::rendering
