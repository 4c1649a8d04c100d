/*
 * Checks the rendered statistics overlay. The image must be at least 16 pixels wider and taller
 * than the text bounds in an 11-pixel fixed-width system font, with transparent rounded corners, a
 * dark translucent fill and white glyphs.
 */
#include "rendering/ui/StatisticsOverlayImage.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace kel::rendering {
namespace {

TEST(StatisticsOverlayImage, IsADarkRoundedBoxWithWhiteText)
{
    const std::string text = "FPS 30.0 | Compose 3.5ms | Present 1.2ms | Scale 1.00";
    const auto image = StatisticsOverlayImage::render(text);
    ASSERT_TRUE(image);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    const QRect textBounds = QFontMetrics(font).boundingRect(QString::fromStdString(text));
    EXPECT_GE(image->width(), textBounds.width() + 16);
    EXPECT_GE(image->height(), textBounds.height() + 16);

    // Rows are stored as blue, green, red, alpha; the lambda returns them as red, green, blue,
    // alpha.
    const auto pixel = [&](int x, int y) {  // BGRA premultiplied
        const std::uint8_t* p = image->row(y) + 4 * x;
        return std::array<int, 4>{p[2], p[1], p[0], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner";
    const auto padding = pixel(image->width() / 2, 3);
    EXPECT_NEAR(padding[3], 148, 2);
    EXPECT_EQ(padding[0], 0);
    int whiteText = 0;
    // Scans inside an 8-pixel margin, counting nearly opaque white pixels; more than 20 are
    // required.
    for (int y = 8; y < image->height() - 8; ++y)
        for (int x = 8; x < image->width() - 8; ++x) {
            const auto p = pixel(x, y);
            if (p[0] > 240 && p[1] > 240 && p[2] > 240 && p[3] > 240)
                ++whiteText;
        }
    EXPECT_GT(whiteText, 20) << "the glyphs' cores are white";
}

}  // namespace
}  // namespace kel::rendering
