#pragma once

#include "library/ui/LibrarySlotTilePainter.h"

#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <optional>

class QMimeData;

namespace kel::library {

class LibraryDropHandler;
class LibrarySlotActions;
class LibrarySlotDelegate;
class LibrarySlotModel;
class LibraryTileCache;

// The Library window's scrolling grid of 255 slot tiles: a QListView in icon
// mode over LibrarySlotModel, painting through LibrarySlotDelegate. Lays the
// tiles out in centred rows (cells 108 × 84, 8 apart, 12 from the edges),
// tracks which tile the pointer is over and which tile a drag targets, and
// hands what the user does on a tile to LibrarySlotActions.
//
// The view never moves, selects or edits its rows itself: its own drag
// support is off, since the grid starts slot drags and takes drops itself.
// GUI thread; the model and the actions must outlive the grid.
class LibraryGridView : public QListView {
public:
    static constexpr int kSpacing = 8;
    static constexpr int kInset = 12;
    static constexpr int kGridWidth = 116;   // tile and spacing
    static constexpr int kGridHeight = 92;

    LibraryGridView(LibrarySlotModel& model, LibrarySlotActions& actions, QWidget* parent = nullptr);
    ~LibraryGridView() override;

    // Columns for a grid `width` wide inside its scroll bar.
    static int columnsFor(int width);
    // The width the grid needs for `columns` columns, its scroll bar
    // included, in the application's style.
    static int widthForColumns(int columns);

    LibrarySlotModel& slotModel() const { return m_model; }
    LibrarySlotActions& actions() const { return m_actions; }
    LibraryTileCache& tileCache() const;

    // The tile under the pointer; none over a gap, outside, or after it left.
    std::optional<int> hoveredSlot() const { return m_hoveredSlot; }
    // The tile an accepted drag is over; its border turns to the accent
    // colour. The drop handling sets and clears it.
    std::optional<int> dropTargetSlot() const { return m_dropTargetSlot; }
    void setDropTargetSlot(std::optional<int> slot);

    // The tile at a point in viewport coordinates; none over a gap.
    std::optional<int> slotAt(const QPoint& viewportPosition) const;
    // Slot 1–255's tile in viewport coordinates (it may be scrolled away);
    // empty outside.
    QRect tileRect(int slot) const;
    TileState tileState(int slot) const;
    // The current tile carries a focus ring only while the grid has focus and
    // the user moved there with the keyboard: at launch, or after a click,
    // the focus is not shown, so that no tile looks chosen.
    bool showsKeyboardFocus() const { return hasFocus() && m_focusFromKeyboard; }

    // Drops on a tile go to the handler; without one, nothing is accepted.
    // The handler must outlive the grid or be unset first.
    void setDropHandler(LibraryDropHandler* handler) { m_dropHandler = handler; }

    // The data a tile drag carries: the slot's payload as its only text.
    static QMimeData* slotDragMimeData(int slot);

    // Opens slot 1–255's actions menu at `globalPosition` and gives it (it
    // deletes itself after it hides); null outside.
    QMenu* openSlotMenu(int slot, const QPoint& globalPosition);
    // The menu opened last while it is still there, for tests.
    QMenu* openMenu() const { return m_openMenu; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateViewportMargins();
    void setHoveredSlot(std::optional<int> slot);
    void repaintTile(std::optional<int> slot);
    void setFocusFromKeyboard(bool fromKeyboard);
    void repaintFocusRing(const QModelIndex& index);
    // The menu button of the tile at a viewport position, in viewport
    // coordinates, when the position lies inside it.
    std::optional<int> menuButtonAt(const QPoint& viewportPosition) const;
    QRect menuButtonRect(int slot) const;
    void startSlotDrag(int slot, const QPoint& pressPosition);
    // Accepts a drag over a tile as a copy and marks that tile.
    void followDrag(QDropEvent* event);
    // While a drag rests in the top or bottom margin, scrolls toward it.
    void scrollTowardDrag();

    LibrarySlotModel& m_model;
    LibrarySlotActions& m_actions;
    LibrarySlotDelegate* m_delegate = nullptr;  // a child of the grid
    std::optional<int> m_hoveredSlot;
    std::optional<int> m_dropTargetSlot;
    bool m_focusFromKeyboard = false;
    LibraryDropHandler* m_dropHandler = nullptr;
    QPointer<QMenu> m_openMenu;
    // A left press on a tile that may become a drag of that slot.
    std::optional<int> m_pressedSlot;
    QPoint m_pressPosition;
    // Qt's own auto-scroll follows the positions its drag handlers record,
    // and the grid replaces those handlers, so it scrolls during a drag itself.
    QTimer m_dragScrollTimer;
    QPoint m_dragPosition;
};

}  // namespace kel::library
