#include "library/ui/LibraryGridView.h"

#include "RecordingSlotActions.h"
#include "control/model/LayerControlModel.h"
#include "library/LibraryStore.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibraryTileCache.h"
#include "platform/MainTimer.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace kel::library {
namespace {

using namespace std::chrono_literals;
using control::LayerID;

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

    void moveTo(const QPoint& viewportPosition)
    {
        QMouseEvent move(QEvent::MouseMove, viewportPosition, grid.viewport()->mapToGlobal(viewportPosition),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &move);
    }

    QImage grab() { return grid.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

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

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool isDark(const QColor& colour)
{
    return colour.red() < 110 && colour.green() < 110 && colour.blue() < 110;
}

TEST(LibraryGridViewTest, ColumnsAreCentredBetweenTheInsets)
{
    GridFixture f;
    const int scrollBar = f.grid.verticalScrollBar()->sizeHint().width();
    const std::pair<int, int> table[] = {{131, 1}, {132, 1}, {247, 1}, {248, 2}, {479, 3},
                                         {480, 4}, {500, 4}, {1184, 10}};
    for (const auto& [width, columns] : table) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        EXPECT_EQ(LibraryGridView::columnsFor(width), columns);
        f.grid.resize(width + scrollBar, 600);
        f.settle();
        ASSERT_TRUE(f.grid.verticalScrollBar()->isVisible());
        ASSERT_EQ(f.grid.verticalScrollBar()->width(), scrollBar);
        int inFirstRow = 0;
        for (int slot = 1; slot <= 20; ++slot)
            inFirstRow += f.grid.tileRect(slot).top() == f.grid.tileRect(1).top() ? 1 : 0;
        EXPECT_EQ(inFirstRow, columns);
        // Centred: the space left of the first column equals the space right
        // of the last, within a pixel.
        const int left = f.grid.viewport()->x() + f.grid.tileRect(1).left();
        const int right = width - (f.grid.viewport()->x() + f.grid.tileRect(columns).right() + 1);
        if (width >= 132)
            EXPECT_LE(std::abs(left - right), 1);
        EXPECT_EQ(f.grid.horizontalScrollBar()->maximum(), 0);
    }

    f.grid.resize(500 + scrollBar, 600);
    f.settle();
    const QPoint origin = f.grid.viewport()->pos();
    EXPECT_EQ(f.grid.tileRect(1).left() + origin.x(), 22);
    EXPECT_EQ(f.grid.tileRect(1).top() + origin.y(), 12);
    EXPECT_EQ(f.grid.tileRect(1).size(), QSize(108, 84));
    EXPECT_EQ(f.grid.tileRect(2).left() - f.grid.tileRect(1).left(), 116);
    EXPECT_EQ(f.grid.tileRect(5).top() - f.grid.tileRect(1).top(), 92);
    EXPECT_EQ(f.grid.tileRect(5).left(), f.grid.tileRect(1).left());
    EXPECT_EQ(f.grid.tileRect(0), QRect());
    EXPECT_EQ(f.grid.tileRect(256), QRect());
}

TEST(LibraryGridViewTest, HoverShowsTheMenuButtonOfTheTileUnderThePointer)
{
    GridFixture f;
    const QRect tile7 = f.grid.tileRect(7);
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
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.grid.viewport(), &leave);
    EXPECT_EQ(f.grid.hoveredSlot(), std::nullopt);
    EXPECT_FALSE(isDark(f.grab().pixelColor(button)));
    EXPECT_TRUE(f.actions.calls.empty());
}

TEST(LibraryGridViewTest, DropTargetBorderTakesTheAccentColour)
{
    GridFixture f;
    const QColor accent = f.grid.palette().color(QPalette::Highlight);
    const QRect tile5 = f.grid.tileRect(5);
    const QPoint topEdge(tile5.center().x(), tile5.top() + 1);
    EXPECT_FALSE(near(f.grab().pixelColor(topEdge), accent));
    f.grid.setDropTargetSlot(5);
    EXPECT_EQ(f.grid.dropTargetSlot(), 5);
    EXPECT_TRUE(near(f.grab().pixelColor(topEdge), accent));
    f.grid.setDropTargetSlot(std::nullopt);
    EXPECT_EQ(f.grid.dropTargetSlot(), std::nullopt);
    EXPECT_FALSE(near(f.grab().pixelColor(topEdge), accent));
    f.grid.setDropTargetSlot(256);
    EXPECT_EQ(f.grid.dropTargetSlot(), std::nullopt);
}

TEST(LibraryGridViewTest, AChangeRedrawsOnlyItsTileAndAPaletteChangeRedrawsAll)
{
    GridFixture f;
    f.grab();
    const int visible = f.grid.tileCache().drawCount();
    ASSERT_GT(visible, 8);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible);  // copied, not drawn

    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    f.store.setThumbnail(Thumbnail(image, std::nullopt), 3);
    const QImage afterThumbnail = f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible + 1);
    EXPECT_TRUE(near(afterThumbnail.pixelColor(f.grid.tileRect(3).center()), Qt::red));

    control::setControlModelValue(f.l2, control::LayerChannel::librarySelect, 4);
    f.timer.advance(200ms);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), visible + 2);

    QPalette palette = f.grid.palette();
    palette.setColor(QPalette::Highlight, QColor(200, 0, 200));
    f.grid.setPalette(palette);
    f.grab();
    EXPECT_EQ(f.grid.tileCache().drawCount(), 2 * visible + 2);
}

TEST(LibraryGridViewTest, TheCurrentTileCarriesTheFocusFrameWhileTheGridHasFocus)
{
    GridFixture f;
    f.grid.clearFocus();  // a shown window may have given it focus
    ASSERT_FALSE(f.grid.hasFocus());
    f.grid.setCurrentIndex(f.model.index(2));
    const QRect tile3 = f.grid.tileRect(3);
    const QRect tile4 = f.grid.tileRect(4);
    const QImage unfocused = f.grab();

    f.grid.activateWindow();
    f.grid.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(f.grid.hasFocus());
    f.grid.setCurrentIndex(f.model.index(2));  // taking focus may have made the first tile current
    const QImage focused = f.grab();
    EXPECT_NE(focused.copy(tile3), unfocused.copy(tile3));
    EXPECT_EQ(focused.copy(tile4), unfocused.copy(tile4));  // only the current tile

    f.grid.clearFocus();
    EXPECT_EQ(f.grab().copy(tile3), unfocused.copy(tile3));
}

TEST(LibraryGridViewTest, OnlyTheStatusCircleHasATooltip)
{
    GridFixture f;
    f.store.setAsset(rendering::MediaAsset::ndi("Cam"), std::nullopt, 2);
    const auto help = [&](const QPoint& position) {
        QHelpEvent event(QEvent::ToolTip, position, f.grid.viewport()->mapToGlobal(position));
        QApplication::sendEvent(f.grid.viewport(), &event);
    };
    const QPoint tile = f.grid.tileRect(2).topLeft();
    help(tile + QPoint(40, 50));
    EXPECT_FALSE(QToolTip::isVisible());
    help(tile + QPoint(92, 15));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("NDI source unavailable"));
    QToolTip::hideText();
}

}  // namespace
}  // namespace kel::library
