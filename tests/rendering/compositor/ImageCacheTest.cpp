#include "rendering/ImageCache.h"

#include "platform/LogCapture.h"
#include "platform/WorkerPool.h"
#include "support/GlTestFixture.h"
#include "support/TempDir.h"

#include <QImage>

#include <atomic>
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
        m_cache = std::make_unique<ImageCache>(context(), m_clock, m_decoding,
                                               [this](const std::filesystem::path& path, int side) {
                                                   ++m_decodes;
                                                   return images::ImageFileDecoder::decode(path, side);
                                               });
    }
    void TearDown() override
    {
        m_cache.reset();
        m_decoding.shutdown();
        GlTestFixture::TearDown();
    }

    // What a layer gets once the decode it starts has finished and the
    // picture is uploaded (none at the first request, unless cached).
    static Image decoded(ImageCache& cache, const std::filesystem::path& path)
    {
        Image image = cache.image(path);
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
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(rest);
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, 0, top);
        const auto path = m_dir.path() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "png"));
        return path;
    }

    ManualMediaClock m_clock{100};
    kel::test::TempDir m_dir;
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
    for (int i = 0; i < 33; ++i) {
        ASSERT_FALSE(decoded(cache, "/nowhere/" + std::to_string(i) + ".png").isNone());
        cache.trim();
    }
    cache.trim();
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_EQ(pictures.decodes.load(), 33);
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
    compose({"/d.png"});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.bytes(), 3 * kSmall) << "the least recently used went";
    EXPECT_TRUE(cache.image("/a.png").isNone()) << "a was dropped";
    cache.trim();
    EXPECT_TRUE(cache.decoding());
    cache.trim();
    EXPECT_FALSE(cache.decoding()) << "a composition without a dropped its new decode";

    // Alone beyond the budget, on a layer: kept while it is asked for.
    compose({"/big.png"});
    EXPECT_EQ(cache.size(), 1u) << "everything else made room";
    EXPECT_EQ(cache.bytes(), 4 * kSmall);
    compose({"/big.png"});
    compose({"/big.png", "/e.png"});
    EXPECT_EQ(cache.bytes(), 5 * kSmall) << "both on layers: kept beyond the budget";
    const int before = decodes.load();
    compose({"/big.png", "/e.png"});
    EXPECT_EQ(decodes.load(), before) << "neither decoded again";
    compose({"/e.png"});
    EXPECT_EQ(cache.size(), 1u) << "the big picture went once off its layer";
    EXPECT_EQ(cache.bytes(), kSmall);
}

TEST_F(ImageCacheTest, ALargePictureGoesUpOneBandARequestIntoTheRightRows)
{
    // 2048 × 4096: 8 KiB a row, two bands of 2048 rows; the upper band red,
    // the lower blue.
    constexpr int kWidth = 2048;
    constexpr int kHeight = 4096;
    static_assert(ImageCache::kUploadBandBytes == std::size_t(kWidth) * 4 * kHeight / 2);
    ImageCache cache(context(), m_clock, m_decoding, [](const std::filesystem::path&, int) {
        images::DecodedImage picture{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4)};
        for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
            const bool upper = i < picture.rgba.size() / 2;
            picture.rgba[i] = upper ? 255 : 0;
            picture.rgba[i + 2] = upper ? 0 : 255;
            picture.rgba[i + 3] = 255;
        }
        return Result<images::DecodedImage>(std::move(picture));
    });
    EXPECT_TRUE(cache.image("/tall.png").isNone());
    EXPECT_TRUE(cache.loading("/tall.png")) << "being decoded";
    EXPECT_FALSE(cache.loading("/wide.png")) << "never asked for";
    ASSERT_TRUE(cache.waitForDecodes(std::chrono::seconds(30)));
    EXPECT_TRUE(cache.image("/tall.png").isNone()) << "the upper band only";
    EXPECT_TRUE(cache.decoding());
    EXPECT_TRUE(cache.loading("/tall.png")) << "being uploaded";
    EXPECT_TRUE(cache.waitForDecodes(std::chrono::seconds(0))) << "no decode left to wait for";
    const Image picture = cache.image("/tall.png");
    ASSERT_FALSE(picture.isNone()) << "the lower band completes it";
    EXPECT_FALSE(cache.decoding());
    EXPECT_FALSE(cache.loading("/tall.png"));
    EXPECT_EQ(picture.extent(), (gfx::Rect{0, 0, kWidth, kHeight}));
    expectColorNear(read(picture, {0, kHeight - 2, 2, 2}).at(0, 0), {1, 0, 0, 1}, 1e-3, "top rows");
    expectColorNear(read(picture, {0, kHeight / 2, 2, 2}).at(0, 1), {1, 0, 0, 1}, 1e-3, "last row of the upper band");
    expectColorNear(read(picture, {0, kHeight / 2 - 2, 2, 2}).at(0, 0), {0, 0, 1, 1}, 1e-3,
                    "first row of the lower band");
    expectColorNear(read(picture, {kWidth - 2, 0, 2, 2}).at(0, 0), {0, 0, 1, 1}, 1e-3, "bottom rows");
}

TEST_F(ImageCacheTest, CachedImageIsKeptWhenTheFileChanges)
{
    const auto path = writePng("kept.png", Qt::red, Qt::red);
    const Image first = decoded(path);
    writePng("kept.png", Qt::green, Qt::green);
    const Image second = m_cache->image(path);
    EXPECT_TRUE(second.sameAs(first));
    EXPECT_EQ(m_decodes.load(), 1);
    expectColorNear(read(second, {0, 0, 4, 4}).at(2, 2), {1, 0, 0, 1}, 1e-3);
}

TEST_F(ImageCacheTest, FailedDecodeIsReportedOnceAndRetriedOnlyAfterTwoSecondsOrAChange)
{
    LogCapture log;
    const auto path = m_dir.path() / "later.png";
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 1);
    EXPECT_FALSE(m_cache->decoding()) << "the failure was taken";
    EXPECT_FALSE(m_cache->loading(path)) << "a failed picture is not loading";
    m_clock.advance(1.9);
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 1) << "not again within 2 s";
    m_clock.advance(0.2);
    EXPECT_TRUE(decoded(path).isNone());
    EXPECT_EQ(m_decodes.load(), 2) << "again after 2 s";
    EXPECT_EQ(log.linesOf("LayerCompositor").size(), 1u) << "one line per path and reason";

    writePng("later.png", Qt::red, Qt::red);
    EXPECT_FALSE(decoded(path).isNone()) << "a file that appears is decoded at once";
    EXPECT_EQ(m_decodes.load(), 3);

    // A corrupt file becomes readable: the new size makes it decode at once.
    const auto broken = m_dir.path() / "broken.png";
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
