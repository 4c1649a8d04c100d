#include "rendering/ImageCache.h"

#include "platform/LogCapture.h"
#include "support/GlTestFixture.h"
#include "support/TempDir.h"

#include <QImage>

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
        m_cache = std::make_unique<ImageCache>(context(), m_clock, [this](const std::filesystem::path& path, int side) {
            ++m_decodes;
            return images::ImageFileDecoder::decode(path, side);
        });
    }
    void TearDown() override
    {
        m_cache.reset();
        GlTestFixture::TearDown();
    }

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
    int m_decodes = 0;
    std::unique_ptr<ImageCache> m_cache;
};

TEST_F(ImageCacheTest, PngLayerKeepsItsTopRowUp)
{
    const Image image = m_cache->image(writePng("top.png", Qt::red, Qt::blue));
    ASSERT_FALSE(image.isNone());
    EXPECT_EQ(image.extent(), (gfx::Rect{0, 0, 4, 4}));
    const auto pixels = read(image, {0, 0, 4, 4});
    expectColorNear(pixels.at(1, 0), {1, 0, 0, 1}, 1e-3, "top row");
    expectColorNear(pixels.at(1, 3), {0, 0, 1, 1}, 1e-3, "bottom row");
}

TEST_F(ImageCacheTest, KeepsThe32MostRecentlyUsed)
{
    int decodes = 0;
    ImageCache cache(context(), m_clock, [&](const std::filesystem::path&, int) -> Result<images::DecodedImage> {
        ++decodes;
        return images::DecodedImage{1, 1, {255, 255, 255, 255}};
    });
    for (int i = 0; i < 33; ++i)
        ASSERT_FALSE(cache.image("/nowhere/" + std::to_string(i) + ".png").isNone());
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_EQ(decodes, 33);
    cache.image("/nowhere/32.png");
    cache.image("/nowhere/1.png");
    EXPECT_EQ(decodes, 33) << "recent entries stay";
    cache.image("/nowhere/0.png");
    EXPECT_EQ(decodes, 34) << "the first path was dropped and loads again";
}

TEST_F(ImageCacheTest, CachedImageIsKeptWhenTheFileChanges)
{
    const auto path = writePng("kept.png", Qt::red, Qt::red);
    const Image first = m_cache->image(path);
    writePng("kept.png", Qt::green, Qt::green);
    const Image second = m_cache->image(path);
    EXPECT_TRUE(second.sameAs(first));
    EXPECT_EQ(m_decodes, 1);
    expectColorNear(read(second, {0, 0, 4, 4}).at(2, 2), {1, 0, 0, 1}, 1e-3);
}

TEST_F(ImageCacheTest, FailedLoadIsRetriedOnlyAfterTwoSecondsOrAChange)
{
    LogCapture log;
    const auto path = m_dir.path() / "later.png";
    EXPECT_TRUE(m_cache->image(path).isNone());
    EXPECT_EQ(m_decodes, 1);
    m_clock.advance(1.9);
    EXPECT_TRUE(m_cache->image(path).isNone());
    EXPECT_EQ(m_decodes, 1) << "not again within 2 s";
    m_clock.advance(0.2);
    EXPECT_TRUE(m_cache->image(path).isNone());
    EXPECT_EQ(m_decodes, 2) << "again after 2 s";
    EXPECT_EQ(log.linesOf("LayerCompositor").size(), 1u) << "one line per path and reason";

    writePng("later.png", Qt::red, Qt::red);
    EXPECT_FALSE(m_cache->image(path).isNone()) << "a file that appears loads at once";
    EXPECT_EQ(m_decodes, 3);

    // A corrupt file becomes readable: the new size makes it load at once.
    const auto broken = m_dir.path() / "broken.png";
    std::ofstream(broken) << "not a png";
    EXPECT_TRUE(m_cache->image(broken).isNone());
    EXPECT_TRUE(m_cache->image(broken).isNone());
    EXPECT_EQ(m_decodes, 4);
    writePng("broken.png", Qt::blue, Qt::blue);
    EXPECT_FALSE(m_cache->image(broken).isNone());
    EXPECT_EQ(m_decodes, 5);
    EXPECT_EQ(log.linesOf("LayerCompositor").size(), 2u);
}

}  // namespace
}  // namespace kel::rendering
