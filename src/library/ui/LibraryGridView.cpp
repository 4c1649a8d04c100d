#include "library/ui/LibraryGridView.h"

#include "library/LibrarySlot.h"
#include "library/ui/LibrarySlotDelegate.h"
#include "library/ui/LibrarySlotModel.h"
#include "library/ui/LibrarySlotTileGeometry.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace kel::library {

namespace {
constexpr int kTileWidth = LibrarySlotTileGeometry::kWidth;
}  // namespace

LibraryGridView::LibraryGridView(LibrarySlotModel& model, LibrarySlotActions& actions, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_actions(actions)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSpacing(0);
    setGridSize(QSize(kGridWidth, kGridHeight));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own drag and drop would reorder the rows; the grid drags
    // slots and takes drops itself.
    setDragEnabled(false);
    setDropIndicatorShown(false);
    // setViewMode and setMovement reset this, so it comes after them.
    viewport()->setAcceptDrops(true);
    viewport()->setBackgroundRole(QPalette::Window);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    m_delegate = new LibrarySlotDelegate(*this);
    setItemDelegate(m_delegate);
    setModel(&m_model);

    verticalScrollBar()->installEventFilter(this);
    updateViewportMargins();
}

LibraryGridView::~LibraryGridView()
{
    verticalScrollBar()->removeEventFilter(this);
}

int LibraryGridView::columnsFor(int width)
{
    return std::max(1, (width - 2 * kInset + kSpacing) / kGridWidth);
}

LibraryTileCache& LibraryGridView::tileCache() const
{
    return m_delegate->cache();
}

void LibraryGridView::setDropTargetSlot(std::optional<int> slot)
{
    if (slot && !isLibrarySlot(*slot))
        slot.reset();
    if (slot == m_dropTargetSlot)
        return;
    repaintTile(std::exchange(m_dropTargetSlot, slot));
    repaintTile(m_dropTargetSlot);
}

std::optional<int> LibraryGridView::slotAt(const QPoint& viewportPosition) const
{
    const QModelIndex index = indexAt(viewportPosition);
    if (!index.isValid())
        return std::nullopt;
    return index.row() + 1;
}

QRect LibraryGridView::tileRect(int slot) const
{
    if (!isLibrarySlot(slot))
        return {};
    return visualRect(m_model.index(slot - 1));
}

TileState LibraryGridView::tileState(int slot) const
{
    return {m_hoveredSlot == slot, m_dropTargetSlot == slot};
}

void LibraryGridView::resizeEvent(QResizeEvent* event)
{
    updateViewportMargins();
    QListView::resizeEvent(event);
}

void LibraryGridView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        tileCache().clear();
        viewport()->update();
    }
    QListView::changeEvent(event);
}

bool LibraryGridView::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll bar coming or going changes the width the columns share.
    if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateViewportMargins();
    return QListView::eventFilter(watched, event);
}

void LibraryGridView::mouseMoveEvent(QMouseEvent* event)
{
    setHoveredSlot(slotAt(event->position().toPoint()));
    QListView::mouseMoveEvent(event);
}

// The pointer can leave the viewport without leaving the grid (into the
// margins or onto the scroll bar), so the viewport's leave ends the hover.
bool LibraryGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        setHoveredSlot(std::nullopt);
    return QListView::viewportEvent(event);
}

// Scrolling moves another tile under a pointer that stands still.
void LibraryGridView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    if (viewport()->underMouse())
        setHoveredSlot(slotAt(viewport()->mapFromGlobal(QCursor::pos())));
}

// QListView puts each tile 4 px inside its 116 × 92 grid cell, centred, at
// the cell's top, and starts a new row only when a further cell fits with a
// pixel to spare. The margins centre the block of columns between the 12 px
// insets: left 8 + half the leftover, right 8 + the other half − 1.
void LibraryGridView::updateViewportMargins()
{
    const QMargins current = viewportMargins();
    const int width = viewport()->width() + current.left() + current.right();
    const int columns = columnsFor(width);
    const int block = columns * kTileWidth + (columns - 1) * kSpacing;
    const int leftover = std::max(0, width - 2 * kInset - block);
    const int gridInset = (kGridWidth - kTileWidth) / 2;
    const QMargins wanted(kInset - gridInset + leftover / 2, kInset,
                          kInset - gridInset + (leftover + 1) / 2 - 1, kInset - 2 * gridInset);
    if (wanted != current)
        setViewportMargins(wanted);
}

void LibraryGridView::setHoveredSlot(std::optional<int> slot)
{
    if (slot == m_hoveredSlot)
        return;
    repaintTile(std::exchange(m_hoveredSlot, slot));
    repaintTile(m_hoveredSlot);
}

void LibraryGridView::repaintTile(std::optional<int> slot)
{
    if (slot)
        viewport()->update(tileRect(*slot));
}

}  // namespace kel::library
