/*
 * Paints single slot tiles into a white 108×84 image, then samples pixels to check the background,
 * border, thumbnail placement, badges, duration capsule, network status circle and hover menu
 * button. Expected colours are built with over(), which blends a colour at a given alpha onto an
 * opaque one. That lets checks name composited results instead of raw numbers. near() allows
 * kTolerance per channel to absorb antialiasing and rounding, while isDark is used where only a
 * dark shape matters.
 */
#include "library/ui/LayerIndicatorBadge.h"
#include "library/ui/LibrarySlotTilePainter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kel::library {
namespace {

using rendering::MediaAsset;

// Largest allowed per-channel difference in near().
constexpr int kTolerance = 3;

// Fixed colours passed to every paint call, so the expected pixels below do not vary.
const TileColours kColours{QColor(236, 236, 236), QColor(48, 140, 198), QColor(127, 127, 127)};

// `colour` with alpha composited over an opaque `under`.
QColor over(const QColor& colour, int alpha, const QColor& under)
{
    // Rounded integer blend. Black at alpha 179 over 255 gives (0 + 255·76 + 127) / 255 = 76.
    const auto mix = [&](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
    return QColor(mix(colour.red(), under.red()), mix(colour.green(), under.green()), mix(colour.blue(), under.blue()));
}

const QColor kWhite(255, 255, 255);
// Empty-tile fill: system gray at alpha 36 over the white the image starts with.
const QColor kTileBackground = over(LibrarySlotTilePainter::kSystemGray, 36, kWhite);

QImage paintTile(const LibrarySlotView& view, TileState state = {})
{
    // A 4-pixel margin on each side leaves a 100×76 frame for thumbnails.
    QImage image(108, 84, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    LibrarySlotTilePainter::paint(painter, view, state, kColours);
    return image;
}

LibrarySlotView viewOf(int index, std::optional<MediaAsset> asset = std::nullopt)
{
    LibrarySlotView view;
    view.slot.index = index;
    view.slot.asset = std::move(asset);
    // Both runtimes are on, so a network tile's look depends only on its source flags.
    view.ndiRuntimeAvailable = true;
    view.omtRuntimeAvailable = true;
    return view;
}

Thumbnail solidThumbnail(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return Thumbnail(image, std::nullopt);
}

::testing::AssertionResult near(const QImage& image, int x, int y, const QColor& expected)
{
    // Alpha is ignored; only the three colour channels are compared.
    const QColor pixel = image.pixelColor(x, y);
    if (std::abs(pixel.red() - expected.red()) <= kTolerance && std::abs(pixel.green() - expected.green()) <= kTolerance &&
        std::abs(pixel.blue() - expected.blue()) <= kTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << pixel.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

bool isDark(const QImage& image, int x, int y)
{
    const QColor pixel = image.pixelColor(x, y);
    // Each channel must be below 90.
    return pixel.red() < 90 && pixel.green() < 90 && pixel.blue() < 90;
}

TEST(LibrarySlotTilePainterTest, EmptySlotIsLightGrayWithAThinBorderAndStaysInsideTheTile)
{
    const QImage tile = paintTile(viewOf(12));
    EXPECT_TRUE(near(tile, 90, 40, kTileBackground));
    // Row 0 is gray at alpha 71 over the fill, while row 1 is plain fill.
    EXPECT_TRUE(near(tile, 54, 0, over(LibrarySlotTilePainter::kSystemGray, 71, kTileBackground)));
    EXPECT_TRUE(near(tile, 54, 1, kTileBackground));  // width 1
    // The rounded corner leaves the cell's corner pixel untouched.
    EXPECT_TRUE(near(tile, 0, 0, kWhite));
    // The placeholder glyph and text are drawn in the secondary colour.
    int secondary = 0;
    // Counts pixels in the tile's central area; more than 10 in the secondary colour shows the
    // placeholder was drawn.
    for (int y = 20; y < 64; ++y)
        for (int x = 30; x < 78; ++x)
            secondary += near(tile, x, y, kColours.secondary) ? 1 : 0;
    EXPECT_GT(secondary, 10);
}

TEST(LibrarySlotTilePainterTest, BorderFollowsTheFirstRuleThatHolds)
{
    // Any active layer gives a 2-pixel amber border, and a drop target gives a 2-pixel accent
    // border even over an active layer. No layers, or only inactive ones, keep the 1-pixel gray
    // border.
    const QColor plain = over(LibrarySlotTilePainter::kSystemGray, 71, kTileBackground);
    struct Case {
        const char* what;
        std::vector<LayerSelectionInfo> layers;
        bool dropTarget;
        QColor row0;
        QColor row1;
    };
    const Case cases[] = {
        {"no layers", {}, false, plain, kTileBackground},
        {"layers all inactive", {{control::LayerID::l2, false}, {control::LayerID::l4, false}}, false, plain,
         kTileBackground},
        {"one active", {{control::LayerID::l1, false}, {control::LayerID::l3, true}}, false,
         LayerIndicatorBadge::kActiveAmber, LayerIndicatorBadge::kActiveAmber},
        {"drop target over an active layer", {{control::LayerID::l1, true}}, true, kColours.accent, kColours.accent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibrarySlotView view = viewOf(3);
        view.layerSelections = c.layers;
        // The state is {hovered, drop target}.
        const QImage tile = paintTile(view, {false, c.dropTarget});
        EXPECT_TRUE(near(tile, 54, 0, c.row0));
        EXPECT_TRUE(near(tile, 54, 1, c.row1));
        // Row 2 is always fill, so no border is wider than two pixels.
        EXPECT_TRUE(near(tile, 54, 2, kTileBackground));
        // The badges show whatever the border: the first at (5, 5), 16 × 16.
        if (!c.layers.empty()) {
            const QColor first =
                c.layers[0].isActive ? LayerIndicatorBadge::kActiveAmber : LayerIndicatorBadge::kInactiveBlue;
            EXPECT_TRUE(near(tile, 7, 13, first));
        }
        if (c.layers.size() > 1) {
            const QColor second =
                c.layers[1].isActive ? LayerIndicatorBadge::kActiveAmber : LayerIndicatorBadge::kInactiveBlue;
            EXPECT_TRUE(near(tile, 5 + 19 + 2, 13, second));  // 3 px after the first
        }
    }
}

TEST(LibrarySlotTilePainterTest, ShaderThumbnailSitsOnBlackWithAFourPixelMargin)
{
    LibrarySlotView view = viewOf(40, MediaAsset::shader("/s/a.fs"));
    // The 100×76 thumbnail exactly fills the frame inside the black 4-pixel margin, as the samples
    // at x = 2 and x = 5 show.
    view.slot.thumbnail = solidThumbnail(100, 76, QColor(0, 200, 0));
    const QImage tile = paintTile(view);
    EXPECT_TRUE(near(tile, 2, 40, Qt::black));
    EXPECT_TRUE(near(tile, 54, 2, Qt::black));
    EXPECT_TRUE(near(tile, 5, 40, QColor(0, 200, 0)));
    EXPECT_TRUE(near(tile, 54, 30, QColor(0, 200, 0)));
    // The shader badge's circle: black at 70 % over the green thumbnail.
    EXPECT_TRUE(isDark(tile, 84, 15));
}

TEST(LibrarySlotTilePainterTest, ThumbnailFillsTheFrameKeepingItsAspect)
{
    // The left half is red and the right half blue.
    QImage image(96, 48, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            image.setPixelColor(x, y, Qt::red);
    LibrarySlotView view = viewOf(2, MediaAsset::image("/p/a.png"));
    view.slot.thumbnail = Thumbnail(image, std::nullopt);
    const QImage tile = paintTile(view);
    // Scaled by the height (76 / 48), so the whole frame is covered, red to
    // the left of the centre and blue to its right, cropped at the sides.
    EXPECT_TRUE(near(tile, 5, 40, Qt::red));
    // Scaling by 76/48 makes the image 152 wide; cropping 26 px per side puts the colour edge at x
    // = 4 + 76 − 26 = 54, the tile's centre.
    EXPECT_TRUE(near(tile, 102, 40, Qt::blue));
    EXPECT_TRUE(near(tile, 40, 5, Qt::red));
    EXPECT_TRUE(near(tile, 70, 78, Qt::blue));
    // An image slot has no kind badge.
    EXPECT_TRUE(near(tile, 84, 15, Qt::blue));
}

TEST(LibrarySlotTilePainterTest, LayerBadgeIsAmberWhileVisibleAndBlueAtIntensityZero)
{
    for (const bool active : {true, false}) {
        // The badge is painted alone, in a 16×16 square.
        QImage badge(16, 16, QImage::Format_ARGB32);
        badge.fill(Qt::white);
        {
            QPainter painter(&badge);
            painter.setRenderHint(QPainter::Antialiasing);
            LayerIndicatorBadge{{control::LayerID::l3, active}}.paint(painter, QRectF(0, 0, 16, 16));
        }
        EXPECT_TRUE(near(badge, 2, 8, active ? LayerIndicatorBadge::kActiveAmber : LayerIndicatorBadge::kInactiveBlue));
        // The digit is white at the centre column.
        int white = 0;
        for (int y = 3; y < 13; ++y)
            white += badge.pixelColor(8, y).red() > 200 && badge.pixelColor(8, y).blue() > 200 ? 1 : 0;
        EXPECT_GT(white, 0);
        EXPECT_TRUE(near(badge, 0, 0, kWhite));  // clipped to a circle
    }
}

TEST(LibrarySlotTilePainterTest, VideoShowsTheDurationCapsuleOnlyWhenTheDurationIsKnown)
{
    // Counts dark pixels in x 50..79, y 10..20, the area checked for the capsule.
    const auto capsulePixels = [](const QImage& tile) {
        int dark = 0;
        for (int y = 10; y < 21; ++y)
            for (int x = 50; x < 80; ++x)
                dark += isDark(tile, x, y) ? 1 : 0;
        return dark;
    };
    LibrarySlotView view = viewOf(9, MediaAsset::video("/v/a.mp4"));
    const QImage withoutDuration = paintTile(view);
    EXPECT_EQ(capsulePixels(withoutDuration), 0);
    EXPECT_TRUE(isDark(withoutDuration, 84, 15));  // the film circle
    view.slot.videoDuration = 65.5;
    EXPECT_GT(capsulePixels(paintTile(view)), 20);
}

TEST(LibrarySlotTilePainterTest, NetworkSourceCircleIsGreenWhenListedAndOrangeWithWarningDotWhenNot)
{
    struct Case {
        const char* what;
        MediaAsset asset;
        bool listed;
    };
    const Case cases[] = {
        {"NDI listed", MediaAsset::ndi("Cam A"), true},
        {"NDI not listed", MediaAsset::ndi("Cam A"), false},
        {"OMT listed", MediaAsset::omt("omt://h:1"), true},
        {"OMT not listed", MediaAsset::omt("omt://h:1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LibrarySlotView view = viewOf(50, c.asset);
        // Each flag is set only for the slot's own kind.
        view.ndiSourceAvailable = c.listed && c.asset.kind() == rendering::MediaKind::ndi;
        view.omtSourceAvailable = c.listed && c.asset.kind() == rendering::MediaKind::omt;
        const QImage tile = paintTile(view);
        EXPECT_TRUE(
            near(tile, 84, 15, c.listed ? LibrarySlotTilePainter::kSystemGreen : LibrarySlotTilePainter::kSystemOrange));
        // The warning dot lies over the circle's lower right.
        if (c.listed)
            EXPECT_TRUE(near(tile, 96, 23, LibrarySlotTilePainter::kSystemGreen));
        else
            EXPECT_TRUE(isDark(tile, 96, 23));
    }
}

TEST(LibrarySlotTilePainterTest, MenuButtonShowsOnlyWhileHovering)
{
    const LibrarySlotView view = viewOf(7);
    // Without hover this pixel is fill; with hover it is black at alpha 179 over the fill.
    EXPECT_TRUE(near(paintTile(view, {false, false}), 87, 69, kTileBackground));
    const QImage hovered = paintTile(view, {true, false});
    EXPECT_TRUE(near(hovered, 87, 69, over(Qt::black, 179, kTileBackground)));
    // The dots are white.
    int white = 0;
    // At least three white pixels along row 69 stand for the dots.
    for (int x = 88; x < 100; ++x)
        white += near(hovered, x, 69, kWhite) ? 1 : 0;
    EXPECT_GE(white, 3);
}

}  // namespace
}  // namespace kel::library
