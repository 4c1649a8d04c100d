#include "library/Thumbnail.h"

#include "support/StderrCapture.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

using kel::library::Thumbnail;

namespace {

std::vector<std::uint8_t> pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image));
    return {bytes.begin(), bytes.end()};
}

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 11 % 256, (x + y) % 256, 255));
    return image;
}

}  // namespace

TEST(ThumbnailTest, FromImageEncodesPngOfTheSamePixels)
{
    const QImage source = pattern(96, 54);
    const auto thumbnail = Thumbnail::fromImage(source);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->image().format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_NE(thumbnail->pngData(), nullptr);
    const auto& png = *thumbnail->pngData();
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "png"));
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), source);
    EXPECT_EQ(thumbnail->image().convertToFormat(QImage::Format_ARGB32), source);

    EXPECT_FALSE(Thumbnail::fromImage(QImage()));
}

TEST(ThumbnailTest, FromPngKeepsTheBytesAndRefusesWhatItShouldNotDecode)
{
    const QImage source = pattern(40, 30);
    const auto bytes = pngBytes(source);
    const auto thumbnail = Thumbnail::fromPNG(bytes);
    ASSERT_TRUE(thumbnail);
    ASSERT_NE(thumbnail->pngData(), nullptr);
    EXPECT_EQ(*thumbnail->pngData(), bytes);
    EXPECT_EQ(thumbnail->image().convertToFormat(QImage::Format_ARGB32), source);

    const auto atLimit = Thumbnail::fromPNG(pngBytes(QImage(1024, 1024, QImage::Format_RGB32)));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->image().size(), QSize(1024, 1024));

    EXPECT_FALSE(Thumbnail::fromPNG(pngBytes(QImage(2000, 2000, QImage::Format_RGB32))));
    EXPECT_FALSE(Thumbnail::fromPNG(pngBytes(QImage(1025, 8, QImage::Format_RGB32))));
    EXPECT_FALSE(Thumbnail::fromPNG({'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
    EXPECT_FALSE(Thumbnail::fromPNG({}));
    auto truncated = bytes;
    truncated.resize(truncated.size() / 2);
    kel::test::StderrCapture stderrCapture;
    EXPECT_FALSE(Thumbnail::fromPNG(truncated));
    EXPECT_EQ(stderrCapture.text(), "");  // no "libpng error: Read Error" outside the log

    // Other formats are not decoded from the library file.
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "bmp"));
    EXPECT_FALSE(Thumbnail::fromPNG({bmp.begin(), bmp.end()}));
}
