// What the user does on the grid: drags, drops, menus and double clicks.

#include "library/ui/LibraryGridView.h"

#include "RecordingSlotActions.h"
#include "control/model/LayerControlModel.h"
#include "library/ImportedFileStore.h"
#include "library/LibraryStore.h"
#include "library/ui/LibraryDropHandler.h"
#include "library/ui/LibrarySlotModel.h"
#include "platform/MainExecutor.h"
#include "platform/MainTimer.h"
#include "streams/model/NDISourceDiscovery.h"
#include "streams/model/OMTSourceDiscovery.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <gmock/gmock.h>

namespace kel::library {
namespace {

using control::LayerID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shows a 500×400 grid with the drop handler installed. Drops reach RecordingSlotActions through
// the same ManualExecutor that each test drains.
struct GridEventsFixture : ::testing::Test {
    GridEventsFixture()
    {
        status.bind(l1, l2, l3, l4);
        // Installs the handler through which the drops below are planned and carried out.
        grid.setDropHandler(&handler);
        grid.resize(500, 400);
        grid.show();
        // Three rounds of events and layout let the items settle after showing. The scroll bar
        // appearing changes the margins once more.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            grid.doItemsLayout();
        }
    }

    // Middle of a tile in viewport coordinates, where drops, clicks and menus are aimed.
    QPoint centre(int slot) const { return grid.tileRect(slot).center(); }

    void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // Sent straight to the viewport, which receives the grid's mouse input; the global
        // position is mapped from the viewport point.
        QMouseEvent event(type, at, grid.viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &event);
    }

    // Enter, move and drop at `at`, proposing Move as a file manager may;
    // gives the drop's action, IgnoreAction when it was refused.
    Qt::DropAction drop(const QMimeData& data, const QPoint& at)
    {
        // Both actions are offered and Move is then proposed. The tests expect CopyAction back, so
        // an accepted drop answers as a copy whatever was proposed.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &enter);
        QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &move);
        QDropEvent dropped(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
        dropped.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(grid.viewport(), &dropped);
        // A refused drop reports IgnoreAction, whatever action it still carries.
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    }

    // Lists the visible actions, with a separator as "-", so a whole menu can be compared in one
    // check.
    static std::vector<QString> texts(const QMenu& menu)
    {
        std::vector<QString> all;
        for (const QAction* action : menu.actions()) {
            if (action->isVisible())
                all.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return all;
    }

    test::TempDir dir;
    ImportedFileStore importedFiles{dir / "Imported"};
    ManualExecutor executor;
    ManualMainTimer timer;
    control::LayerControlModel l1{LayerID::l1}, l2{LayerID::l2}, l3{LayerID::l3}, l4{LayerID::l4};
    LibraryStore store;
    LibraryLayerStatus status{timer};
    streams::NDISourceDiscovery ndi{streams::NetworkRuntimeStatus::available()};
    streams::OMTSourceDiscovery omt{streams::NetworkRuntimeStatus::available()};
    RecordingSlotActions actions;
    QObject window;
    // The handler and the grid share `actions`, and the handler posts to the executor the tests
    // drain. The window is a plain QObject that lives as long as the fixture.
    LibraryDropHandler handler{actions, window, importedFiles, executor};
    // The model reads slots from the store, layer state from `status`, and source lists from the
    // two discoveries.
    LibrarySlotModel model{store, status, ndi, omt};
    LibraryGridView grid{model, actions};
};

TEST_F(GridEventsFixture, ATileDraggedOntoAnotherSwapsAfterTheDropAsACopy)
{
    // A tile drag carries only text/plain, in the kel-slot form that `parseSlotPayload` reads.
    std::unique_ptr<QMimeData> payload(LibraryGridView::slotDragMimeData(12));
    EXPECT_EQ(payload->formats(), QStringList{"text/plain"});
    EXPECT_EQ(payload->text(), "kel-slot:12");

    // Accepted as a copy at once, with the mark cleared by the drop; the swap has not run yet.
    EXPECT_EQ(drop(*payload, centre(40)), Qt::CopyAction);
    EXPECT_THAT(actions.calls, IsEmpty());
    EXPECT_EQ(grid.dropTargetSlot(), std::nullopt);
    executor.drain();
    EXPECT_THAT(actions.calls, ElementsAre("swapSlots 12 40"));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/m/a.png"), QUrl::fromLocalFile("/m/b.png"), QUrl::fromLocalFile("/m/c.png")});
    // Three files dropped on tile 10 are accepted and plain text is refused. After the drain only
    // the two accepted drops appear, in order.
    EXPECT_EQ(drop(files, centre(10)), Qt::CopyAction);
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_EQ(drop(text, centre(10)), Qt::IgnoreAction);
    executor.drain();
    EXPECT_THAT(actions.calls, ElementsAre("swapSlots 12 40", "importFiles 10 /m/a.png /m/b.png /m/c.png"));
}

TEST_F(GridEventsFixture, OnlyADragOverATileMarksIt)
{
    QMimeData data;
    data.setText(QStringLiteral("kel-slot:3"));
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // An enter over a tile is accepted as a copy and marks that tile as the drop target.
    QDragEnterEvent enter(centre(5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    EXPECT_EQ(grid.dropTargetSlot(), 5);

    // Tiles are 108 px wide on a 116 px pitch, so 4 px right of a tile's inclusive right edge
    // lands inside the 8 px gap.
    const QPoint gap = grid.tileRect(5).topRight() + QPoint(4, 10);
    QDragMoveEvent overGap(gap, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &overGap);
    // A move over the gap is refused and clears the mark left from the enter.
    EXPECT_FALSE(overGap.isAccepted());
    EXPECT_EQ(grid.dropTargetSlot(), std::nullopt);
    EXPECT_EQ(drop(data, gap), Qt::IgnoreAction);

    // The drop ended that drag; the next one enters first.
    QDragEnterEvent back(centre(6), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &back);
    EXPECT_EQ(grid.dropTargetSlot(), 6);
    // Leaving clears the mark as well.
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid.viewport(), &leave);
    EXPECT_EQ(grid.dropTargetSlot(), std::nullopt);

    QMimeData empty;
    // A drag with no formats is already refused at the enter.
    QDragEnterEvent nothing(centre(5), offered, &empty, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &nothing);
    EXPECT_FALSE(nothing.isAccepted());
    executor.drain();
    EXPECT_THAT(actions.calls, IsEmpty());
}

// Qt sends the moves of a drag only to a widget that accepted its enter, and a
// drag from another program usually enters over the margin or a gap: the
// grid must still follow it onto a tile and take the drop there.
TEST_F(GridEventsFixture, ADragThatEntersOverAGapIsFollowedOntoATile)
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/m/a.png")});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    const QPoint gap = grid.tileRect(5).topRight() + QPoint(4, 10);
    QDragEnterEvent enter(gap, offered, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &enter);
    QDragMoveEvent overGap(gap, offered, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &overGap);
    EXPECT_FALSE(overGap.isAccepted());
    EXPECT_EQ(grid.dropTargetSlot(), std::nullopt);

    // The gap refused the earlier move, yet the drag is still followed: this move onto tile 6 is
    // accepted and marks it.
    QDragMoveEvent onto(centre(6), offered, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &onto);
    EXPECT_TRUE(onto.isAccepted());
    EXPECT_EQ(grid.dropTargetSlot(), 6);
    QDropEvent dropped(QPointF(centre(6)), offered, &files, Qt::LeftButton, Qt::NoModifier);
    // Move is proposed, as a file manager may, and the drop answers with a copy.
    dropped.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(grid.viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(dropped.dropAction(), Qt::CopyAction);
    executor.drain();
    EXPECT_THAT(actions.calls, ElementsAre("importFiles 6 /m/a.png"));
}

// Qt's own auto-scroll follows positions recorded by the drag handlers the
// grid replaces, so during a real drag it never moved the grid.
TEST_F(GridEventsFixture, ADragRestingAtTheBottomEdgeScrollsUntilItLeaves)
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/m/a.png")});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // 3 px above the viewport's bottom edge, level with the first column.
    const QPoint edge(centre(1).x(), grid.viewport()->height() - 3);
    QDragEnterEvent enter(edge, offered, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &enter);
    QDragMoveEvent move(edge, offered, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &move);
    QScrollBar& bar = *grid.verticalScrollBar();
    ASSERT_EQ(bar.value(), 0);

    // Two rows further the tile under the resting pointer is marked.
    const int twoRows = 2 * LibraryGridView::kGridHeight;
    // Bounds the wait so a grid that never scrolls fails the test instead of hanging. Each round
    // waits at most 50 ms for events.
    const QDeadlineTimer guard(std::chrono::seconds(30));
    while (bar.value() < twoRows && !guard.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(bar.value(), twoRows);
    // The mark follows the tile that scrolled under the still pointer, not the one the drag first
    // entered over.
    EXPECT_EQ(grid.dropTargetSlot(), grid.slotAt(edge));

    // Leaving must stop the scrolling: the value is watched for 300 ms and must not change, and
    // the mark must be cleared.
    QDragLeaveEvent leave;
    QApplication::sendEvent(grid.viewport(), &leave);
    const int left = bar.value();
    const QDeadlineTimer quiet(std::chrono::milliseconds(300));
    while (!quiet.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(bar.value(), left);
    EXPECT_EQ(grid.dropTargetSlot(), std::nullopt);
}

TEST_F(GridEventsFixture, TheButtonTheContextMenuAndTheMenuKeyOpenTheSameMenu)
{
    const std::vector<QString> expected{"NDI Video...", "OMT Video...", "New Shader\u2026", "-", "Clear"};
    const QPoint button = grid.tileRect(7).topLeft() + QPoint(93, 69);  // the 17 px circle at (85, 61)
    // Hovers tile 7 first, so the press lands on the button of the hovered tile.
    mouse(QEvent::MouseMove, button, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(grid.hoveredSlot(), 7);
    // A left press on the button opens the slot's menu.
    mouse(QEvent::MouseButtonPress, button, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(grid.openMenu());
    EXPECT_EQ(grid.openMenu()->title(), "Slot 7 Actions");
    EXPECT_EQ(texts(*grid.openMenu()), expected);
    grid.openMenu()->hide();

    // A context-menu event over tile 8 opens the same menu, for slot 8.
    QContextMenuEvent context(QContextMenuEvent::Mouse, centre(8), grid.viewport()->mapToGlobal(centre(8)));
    QApplication::sendEvent(grid.viewport(), &context);
    ASSERT_TRUE(grid.openMenu());
    EXPECT_EQ(grid.openMenu()->title(), "Slot 8 Actions");
    EXPECT_EQ(texts(*grid.openMenu()), expected);
    // Index 4 counts the separator, so this triggers Clear, which is recorded as clearSlot 8.
    grid.openMenu()->actions()[4]->trigger();
    grid.openMenu()->hide();

    // Model rows start at 0 while slots start at 1, so row 8 is slot 9; the menu key opens slot
    // 9's menu.
    grid.setCurrentIndex(model.index(8));
    QKeyEvent menuKey(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    QApplication::sendEvent(&grid, &menuKey);
    ASSERT_TRUE(grid.openMenu());
    EXPECT_EQ(grid.openMenu()->title(), "Slot 9 Actions");
    EXPECT_EQ(texts(*grid.openMenu()), expected);
    grid.openMenu()->hide();
    EXPECT_THAT(actions.calls, ElementsAre("clearSlot 8"));
}

TEST_F(GridEventsFixture, ALeftDoubleClickOutsideTheButtonAsksForTheSlotsWindow)
{
    // Of these four double clicks, only the two left ones on tile 3's body ask for the window. The
    // right-button one and the left one on tile 5's button spot are ignored.
    mouse(QEvent::MouseButtonDblClick, centre(3), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonDblClick, centre(4), Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonDblClick, grid.tileRect(5).topLeft() + QPoint(93, 69), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonDblClick, centre(3), Qt::LeftButton, Qt::LeftButton);
    EXPECT_THAT(actions.calls, ElementsAre("doubleClick 3", "doubleClick 3"));
}

}  // namespace
}  // namespace kel::library
