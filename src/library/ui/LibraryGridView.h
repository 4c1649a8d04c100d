#pragma once

#include "library/ui/LibrarySlotTilePainter.h"

#include <QListView>

#include <optional>

namespace kel::library {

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void updateViewportMargins();
    void setHoveredSlot(std::optional<int> slot);
    void repaintTile(std::optional<int> slot);

    LibrarySlotModel& m_model;
    LibrarySlotActions& m_actions;
    LibrarySlotDelegate* m_delegate = nullptr;  // a child of the grid
    std::optional<int> m_hoveredSlot;
    std::optional<int> m_dropTargetSlot;
};

}  // namespace kel::library
