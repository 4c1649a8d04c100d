/*
 * Checks how LibraryGridView lays out and paints its tiles. It covers column counts and tile
 * geometry for given widths, the menu button shown on hover, the drop-target border and the
 * keyboard focus outline. It also covers which tiles the tile cache redraws and the status
 * circle's tooltip. Painting is checked by grabbing the viewport and reading pixels. Each test
 * builds its own GridFixture, which binds the layer status to four layer models and shows the grid
 * at 500×400.
 */
#include "library/ui/LibraryGridView.h"

#include "RecordingSlotActions.h"
#include "control/model/LayerControlModel.h"
#include "library/LibraryStore.h"
#include "library/ui/LayerIndicatorBadge.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibraryTileCache.h"
#include "platform/MainTimer.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <QApplication>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace kel::library {
namespace {

using namespace std::chrono_literals;
using control::LayerID;

// A plain struct, not a gtest fixture: each test constructs one, so its members live only for that
// test.
struct GridFixture {
    GridFixture()
    {
        status.bind(l1, l2, l3, l4);
        grid.resize(500, 400);
        grid.show();
        settle();
    }

    // Lets the view lay its items out after a resize (and after its scroll
    // bar came or went, which changes the margins once more).
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            grid.doItemsLayout();
        }
    }

    // A move with no buttons held, which the grid treats as hover.
    void moveTo(const QPoint& viewportPosition)
    {
        QMouseEvent move(QEvent::MouseMove, viewportPosition, grid.viewport()->mapToGlobal(viewportPosition),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &move);
    }

    void pressKey(Qt::Key key)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&grid, &press);
    }

    // A full left click: press, then release at the same point.
    void click(const QPoint& viewportPosition)
    {
        const QPoint global = grid.viewport()->mapToGlobal(viewportPosition);
        QMouseEvent press(QEvent::MouseButtonPress, viewportPosition, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, viewportPosition, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &release);
    }

    // Converted to ARGB32 so pixels and whole images from separate grabs compare in one format.
    QImage grab() { return grid.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // Tests advance this timer by 200 ms after changing a layer so the layer status picks the
    // change up.
    ManualMainTimer timer;
    control::LayerControlModel l1{LayerID::l1}, l2{LayerID::l2}, l3{LayerID::l3}, l4{LayerID::l4};
    LibraryStore store;
    LibraryLayerStatus status{timer};
    streams::NDISourceDiscovery ndi{streams::NetworkRuntimeStatus::available()};
    streams::OMTSourceDiscovery omt{streams::NetworkRuntimeStatus::available()};
    RecordingSlotActions actions;
    LibrarySlotModel model{store, status, ndi, omt};
    LibraryGridView grid{model, actions};
};

// Compares the red, green and blue channels within a tolerance and ignores alpha.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// All channels below 110, which is true where the dark menu button is painted over a tile.
bool isDark(const QColor& colour)
{
    return colour.red() < 110 && colour.green() < 110 && colour.blue() < 110;
}

TEST(LibraryGridViewTest, ColumnsAreCentredBetweenTheInsets)
{
    GridFixture f;
    // Width of the vertical bar. It is added to each table width so that the width left beside the
    // bar is the one counted.
    const int scrollBar = f.grid.verticalScrollBar()->sizeHint().width();
    // Columns rise every 116 px, the tile pitch, starting from one at 132 px. For example, 248
    // gives two and 480 gives four. 1184 gives 1 + (1184 − 132) / 116 = 10 with the remainder
    // dropped; below 132 px the count stays at one.
    const std::pair<int, int> table[] = {{131, 1}, {132, 1}, {247, 1}, {248, 2}, {479, 3},
                                         {480, 4}, {500, 4}, {1184, 10}};
    for (const auto& [width, columns] : table) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        EXPECT_EQ(LibraryGridView::columnsFor(width), columns);
        f.grid.resize(width + scrollBar, 600);
        f.settle();
        ASSERT_TRUE(f.grid.verticalScrollBar()->isVisible());
        ASSERT_EQ(f.grid.verticalScrollBar()->width(), scrollBar);
        // Tiles that share slot 1's top edge form the first row, so counting them gives the
        // columns shown.
        int inFirstRow = 0;
        for (int slot = 1; slot <= 20; ++slot)
            inFirstRow += f.grid.tileRect(slot).top() == f.grid.tileRect(1).top() ? 1 : 0;
        EXPECT_EQ(inFirstRow, columns);
        // Centred: the space left of the first column equals the space right
        // of the last, within a pixel.
        const int left = f.grid.viewport()->x() + f.grid.tileRect(1).left();
        // `right()` is inclusive, hence the + 1 to reach the first pixel past the last tile.
        const int right = width - (f.grid.viewport()->x() + f.grid.tileRect(columns).right() + 1);
        // At 131 px the single column is not checked for centring.
        if (width >= 132) {
            EXPECT_LE(std::abs(left - right), 1);
        }
        // No width in the table may bring a horizontal scroll bar.
        EXPECT_EQ(f.grid.horizontalScrollBar()->maximum(), 0);
    }

    f.grid.resize(500 + scrollBar, 600);
    f.settle();
    const QPoint origin = f.grid.viewport()->pos();
    // At 500 px four columns span 3 × 116 + 108 = 456, leaving 44, so 22 on each side. Rows sit 92
    // apart: 84 px of tile plus an 8 px gap.
    EXPECT_EQ(f.grid.tileRect(1).left() + origin.x(), 22);
    EXPECT_EQ(f.grid.tileRect(1).top() + origin.y(), 12);
    EXPECT_EQ(f.grid.tileRect(1).size(), QSize(108, 84));
    EXPECT_EQ(f.grid.tileRect(2).left() - f.grid.tileRect(1).left(), 116);
    EXPECT_EQ(f.grid.tileRect(5).top() - f.grid.tileRect(1).top(), 92);
    EXPECT_EQ(f.grid.tileRect(5).left(), f.grid.tileRect(1).left());
    // Slots outside 1–255 have no rectangle.
    EXPECT_EQ(f.grid.tileRect(0), QRect());
    EXPECT_EQ(f.grid.tileRect(256), QRect());
}

// The width the window asks for `n` columns, scroll bar included, shows n
// columns; a pixel less shows one fewer.
TEST(LibraryGridViewTest, TheWidthForColumnsShowsThatManyColumns)
{
    GridFixture f;
    for (const int columns : {1, 4, 5, 10}) {
        for (const int less : {0, 1}) {
            SCOPED_TRACE(testing::Message() << columns << " columns, " << less << " px less");
            // `widthForColumns` already includes the scroll bar, so nothing is added here. One
            // pixel less loses a column, but never goes below one.
            f.grid.resize(LibraryGridView::widthForColumns(columns) - less, 600);
            f.settle();
            ASSERT_TRUE(f.grid.verticalScrollBar()->isVisible());
            int inFirstRow = 0;
            for (int slot = 1; slot <= 20; ++slot)
                inFirstRow += f.grid.tileRect(slot).top() == f.grid.tileRect(1).top() ? 1 : 0;
            EXPECT_EQ(inFirstRow, std::max(1, columns - less));
            // The last tile in the first row must lie wholly inside the viewport, not under the
            // bar.
            EXPECT_TRUE(f.grid.viewport()->rect().contains(f.grid.tileRect(inFirstRow)));
        }
    }
}

TEST(LibraryGridViewTest, HoverShowsTheMenuButtonOfTheTileUnderThePointer)
{
    GridFixture f;
    const QRect tile7 = f.grid.tileRect(7);
    // A point inside the menu button circle, which is not drawn until the tile is hovered.
    const QPoint button = tile7.topLeft() + QPoint(87, 69);
    EXPECT_FALSE(isDark(f.grab().pixelColor(button)));

    f.moveTo(tile7.center());
    EXPECT_EQ(f.grid.hoveredSlot(), 7);
    EXPECT_TRUE(isDark(f.grab().pixelColor(button)));

    // Over the gap between two tiles: none.
    f.moveTo(QPoint(tile7.right() + 4, tile7.center().y()));
    EXPECT_EQ(f.grid.hoveredSlot(), std::nullopt);
    EXPECT_FALSE(isDark(f.grab().pixelColor(button)));

    f.moveTo(tile7.center());
    EXPECT_EQ(f.grid.hoveredSlot(), 7);
    // Leaving the viewport clears the hover, and the button with it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.grid.viewport(), &leave);
    EXPECT_EQ(f.grid.hoveredSlot(), std::nullopt);
    EXPECT_FALSE(isDark(f.grab().pixelColor(button)));
    // Hovering alone calls no slot action.
    EXPECT_TRUE(f.actions.calls.empty());
}

TEST(LibraryGridViewTest, DropTargetBorderTakesTheAccentColour)
{
    GridFixture f;
    const QColor accent = f.grid.palette().color(QPalette::Highlight);
    const QRect tile5 = f.grid.tileRect(5);
    // One pixel inside the tile's top edge, where the border is drawn.
    const QPoint topEdge(tile5.center().x(), tile5.top() + 1);
    EXPECT_FALSE(near(f.grab().pixelColor(topEdge), accent));
    f.grid.setDropTargetSlot(5);
    EXPECT_EQ(f.grid.dropTargetSlot(), 5);
    EXPECT_TRUE(near(f.grab().pixelColor(topEdge), accent));
    f.grid.setDropTargetSlot(std::nullopt);
    EXPECT_EQ(f.grid.dropTargetSlot(), std::nullopt);
    EXPECT_FALSE(near(f.grab().pixelColor(topEdge), accent));
    // 256 is outside the slots, so no target is set.
    f.grid.setDropTargetSlot(256);
    EXPECT_EQ(f.grid.dropTargetSlot(), std::nullopt);
}

TEST(LibraryGridViewTest, AChangeRedrawsOnlyItsTileAndAPaletteChangeRedrawsAll)
{
    GridFixture f;
    // The first grab draws each visible tile once; more than 8 tiles must be visible at this size.
    f.grab();
    const int visible = f.grid.tileCache().drawCount();
    ASSERT_GT(visible, 8);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible);  // copied, not drawn

    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // A thumbnail for slot 3 redraws that one tile, which then shows red at its middle.
    f.store.setThumbnail(Thumbnail(image, std::nullopt), 3);
    const QImage afterThumbnail = f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible + 1);
    EXPECT_TRUE(near(afterThumbnail.pixelColor(f.grid.tileRect(3).center()), Qt::red));

    // Layer 2 selecting slot 4, seen once the timer is advanced, redraws one more tile.
    control::setControlModelValue(f.l2, control::LayerChannel::librarySelect, 4);
    f.timer.advance(200ms);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible + 2);

    QPalette palette = f.grid.palette();
    palette.setColor(QPalette::Highlight, QColor(200, 0, 200));
    // A palette change redraws every visible tile: another `visible` draws on top of the earlier
    // total.
    f.grid.setPalette(palette);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), 2 * visible + 2);
}

TEST(LibraryGridViewTest, KeyboardFocusIsAnOutlineThatLeavesTheTileAsItIs)
{
    GridFixture f;
    QPalette palette = f.grid.palette();
    // A magenta highlight sets the accent, so pixels near it mark the focus outline.
    palette.setColor(QPalette::Highlight, QColor(200, 0, 200));
    f.grid.setPalette(palette);
    // An active layer's amber border, which the focus must not cover.
    control::setControlModelValue(f.l1, control::LayerChannel::librarySelect, 3);
    control::setControlModelValue(f.l1, control::LayerChannel::intensity, 255);
    f.timer.advance(200ms);
    f.grid.clearFocus();  // a shown window may have given it focus
    ASSERT_FALSE(f.grid.hasFocus());
    // Row 2 is slot 3, the tile with the amber border.
    f.grid.setCurrentIndex(f.model.index(2));
    const QImage unfocused = f.grab();
    const QColor accent(200, 0, 200);
    // The outline runs between the border and where a thumbnail starts: the
    // border, the content and the badges keep their pixels.
    const auto ringAt = [](const QRect& tile) { return QPoint(tile.center().x(), tile.top() + 3); };
    // The top border strip and two bands inset from the edges, one across and one down, must match
    // the unfocused grab pixel for pixel.
    const auto kept = [&](const QImage& shown, const QRect& tile) {
        const QRect border(tile.left() + 10, tile.top(), tile.width() - 20, 2);
        const QRect across = tile.adjusted(5, 10, -5, -10);  // clear of the rounded corners
        const QRect down = tile.adjusted(10, 5, -10, -5);
        return shown.copy(border) == unfocused.copy(border) && shown.copy(across) == unfocused.copy(across) &&
               shown.copy(down) == unfocused.copy(down);
    };
    const QRect tile3 = f.grid.tileRect(3);
    const QRect tile4 = f.grid.tileRect(4);
    // Before any focus there is amber on the top edge and no accent at the ring point, so the
    // checks below can tell a change.
    ASSERT_TRUE(near(unfocused.pixelColor(tile3.center().x(), tile3.top()), LayerIndicatorBadge::kActiveAmber, 40));
    ASSERT_FALSE(near(unfocused.pixelColor(ringAt(tile3)), accent, 40));

    // Focus that did not come from the keyboard (a window shown, a click)
    // shows nothing: slot 1 does not look chosen at launch.
    f.grid.activateWindow();
    f.grid.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(f.grid.hasFocus());
    f.grid.setCurrentIndex(f.model.index(2));  // taking focus may have made the first tile current
    // Focus that did not come from the keyboard leaves the picture exactly as it was.
    EXPECT_EQ(f.grab(), unfocused);

    // From the keyboard: an accent outline in the current tile only.
    f.pressKey(Qt::Key_Left);
    f.pressKey(Qt::Key_Right);
    ASSERT_EQ(f.grid.currentIndex().row(), 2);
    QImage focused = f.grab();
    EXPECT_TRUE(near(focused.pixelColor(ringAt(tile3)), accent, 40))
        << focused.pixelColor(ringAt(tile3)).name().toStdString();
    EXPECT_TRUE(kept(focused, tile3));
    // The neighbouring tile is untouched.
    EXPECT_EQ(focused.copy(tile4), unfocused.copy(tile4));

    // It follows the current tile and leaves nothing behind.
    f.pressKey(Qt::Key_Right);
    focused = f.grab();
    EXPECT_EQ(focused.copy(tile3), unfocused.copy(tile3));
    EXPECT_TRUE(near(focused.pixelColor(ringAt(tile4)), accent, 40));
    EXPECT_TRUE(kept(focused, tile4));

    // A click hides it (the click also hovers the tile, which shows its menu
    // button); tabbing in shows it; losing focus hides it.
    f.click(tile3.center());
    // The click keeps row 2 current, but the outline is hidden.
    ASSERT_EQ(f.grid.currentIndex().row(), 2);
    EXPECT_FALSE(near(f.grab().pixelColor(ringAt(tile3)), accent, 40));
    f.grid.clearFocus();
    // Tab focus brings the outline back without any key press.
    f.grid.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(near(f.grab().pixelColor(ringAt(tile3)), accent, 40));
    f.grid.clearFocus();
    EXPECT_FALSE(near(f.grab().pixelColor(ringAt(tile3)), accent, 40));
}

TEST(LibraryGridViewTest, OnlyTheStatusCircleHasATooltip)
{
    GridFixture f;
    // Puts an NDI asset named "Cam" in slot 2, which gives that tile a status circle.
    f.store.setAsset(rendering::MediaAsset::ndi("Cam"), std::nullopt, 2);
    const auto help = [&](const QPoint& position) {
        QHelpEvent event(QEvent::ToolTip, position, f.grid.viewport()->mapToGlobal(position));
        QApplication::sendEvent(f.grid.viewport(), &event);
    };
    const QPoint tile = f.grid.tileRect(2).topLeft();
    // Inside the tile but away from the circle, so no tooltip is expected.
    help(tile + QPoint(40, 50));
    EXPECT_FALSE(QToolTip::isVisible());
    // Over the circle at (92, 15) the tooltip reports the source as unavailable.
    help(tile + QPoint(92, 15));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("NDI source unavailable"));
    // QToolTip is application-wide, so it is hidden before the test ends.
    QToolTip::hideText();
}

}  // namespace
}  // namespace kel::library
